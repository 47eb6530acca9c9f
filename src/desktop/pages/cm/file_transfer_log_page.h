// The file-action log of the current file-transfer client: one row per logged action.
#pragma once

#include "desktop/pages/cm/cm_controls.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"
#include "models/session/ffi.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

#include <memory>

namespace vm::cm {

// One row of the file-action log.
class LogRow : public QFrame {
public:
    explicit LogRow(QWidget *parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("logRow"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(15, 0, 0, 0);
        auto *iconCol = new QVBoxLayout;
        iconCol->setContentsMargins(0, 0, 0, 0);
        _icon = new QLabel(this);
        _icon->setAlignment(Qt::AlignCenter);
        // The label shares the 50-pixel column with the icon: it breaks between words, and a
        // word wider than the column is drawn smaller.
        _iconLabel = new FitLabel(this, true);
        _iconLabel->setObjectName(QStringLiteral("actionLabel"));
        _iconLabel->setAlignment(Qt::AlignCenter);
        QFont small = _iconLabel->font();
        small.setPixelSize(11);
        _iconLabel->setBaseFont(small);
        iconCol->addWidget(_icon);
        iconCol->addWidget(_iconLabel);
        auto *iconBox = new QWidget(this);
        // A fixed width lines up the paths of the rows, whatever the length of the translated
        // action label.
        iconBox->setFixedWidth(50);
        iconBox->setLayout(iconCol);
        row->addWidget(iconBox);
        row->addSpacing(16);
        auto *col = new QVBoxLayout;
        _path = plainLabel(QString(), this);
        _path->setObjectName(QStringLiteral("logPath"));
        _path->setContentsMargins(0, 10, 0, 10);
        _path->setWordWrap(true);
        const QString grey = QStringLiteral("color: #949494; font-size: 12px;");
        _total = plainLabel(QString(), this);
        _total->setObjectName(QStringLiteral("logTotal"));
        _total->setStyleSheet(grey);
        _speed = plainLabel(QString(), this);
        _speed->setObjectName(QStringLiteral("logSpeed"));
        _speed->setStyleSheet(grey);
        _state = plainLabel(QString(), this);
        _state->setObjectName(QStringLiteral("logState"));
        _state->setStyleSheet(grey);
        _bar = new QProgressBar(this);
        _bar->setObjectName(QStringLiteral("logProgress"));
        // Steps of a tenth of a percent let the bar move between two whole percents; its text
        // comes from setFormat() in set().
        _bar->setRange(0, 1000);
        _bar->setFixedHeight(30);
        _bar->setTextVisible(true);
        _bar->setAlignment(Qt::AlignCenter);
        // Has to come after _bar is created, since it styles the bar as well.
        restyle();
        for (QWidget *w : {static_cast<QWidget *>(_path), static_cast<QWidget *>(_total), static_cast<QWidget *>(_speed),
                           static_cast<QWidget *>(_state), static_cast<QWidget *>(_bar)})
            col->addWidget(w);
        col->addSpacing(10);
        row->addLayout(col, 1);
    }

    // The theme's colours, again after a theme change (the icon is tinted anew at the next `set`).
    void restyle()
    {
        setStyleSheet(QStringLiteral("#logRow { background: %1; border-radius: 10px; }").arg(MyTheme::current().cardColor.name()));
        _bar->setStyleSheet(QStringLiteral("QProgressBar { border-radius: 15px; background: %1; color: black; margin: 0 15px 0 0; }"
                                           "QProgressBar::chunk { border-radius: 15px; background: #0071FF; }")
                                .arg(MyTheme::current().hoverColor.name()));
        // Forgetting the shown entry makes the next set() redraw in full; if it were kept, an
        // unchanged entry would return early and leave the icon in the old tint.
        _shown.reset();
    }

    // Shows one log entry. The page calls this for every row on each change of the list, so an
    // entry equal to the one on display returns at once.
    void set(const CmFileLog &e)
    {
        if (_shown && *_shown == e)
            return;
        // Compared before _shown is overwritten. The icon is rendered from SVG, so progress
        // updates of the same action skip that part.
        const bool actionChanged = !_shown || _shown->action != e.action;
        _shown = e;
        if (actionChanged) {
            const QColor tint = MyTheme::tabbar().unSelectedTextColor;
            QString icon, label;
            QTransform rot;
            switch (e.action) {
            // Leaves icon and label empty, which clears the pixmap and hides the label below.
            case CmFileAction::none: break;
            case CmFileAction::remoteToLocal: icon = QStringLiteral("arrow"); label = QStringLiteral("Send"); break;
            case CmFileAction::localToRemote:
                icon = QStringLiteral("arrow");
                label = QStringLiteral("Receive");
                // One arrow asset serves both directions, turned half a circle for this one.
                rot.rotate(180);
                break;
            case CmFileAction::remove: icon = QStringLiteral("delete"); label = QStringLiteral("Delete"); break;
            case CmFileAction::createDir: icon = QStringLiteral("folder_new"); label = QStringLiteral("Create Folder"); break;
            case CmFileAction::rename: icon = QStringLiteral("move_file"); label = QStringLiteral("Rename"); break;
            }
            _icon->setPixmap(icon.isEmpty() ? QPixmap() : cmPixmap(icon, tint, 24).transformed(rot));
            _iconLabel->setText(label.isEmpty() ? QString() : ui::tr(label));
            _iconLabel->setVisible(!label.isEmpty());
        }
        _path->setText(e.path);
        // A total of zero hides the size, speed and bar, and keeps the fraction below from
        // dividing by zero.
        const bool sized = e.totalSize > 0;
        const bool running = e.state == JobState::inProgress;
        const bool transfer = e.action == CmFileAction::remoteToLocal || e.action == CmFileAction::localToRemote;
        _total->setVisible(sized);
        _total->setText(ui::tr(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(double(e.totalSize)));
        _speed->setVisible(sized && running);
        _speed->setText(ui::tr(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(e.speed) + QStringLiteral("/s"));
        // The state text shows when a transfer is not running, which is also when the bar is
        // hidden; deletes, new folders and renames show no state.
        _state->setVisible(transfer && !running);
        _state->setText(ui::tr(e.display()));
        _bar->setVisible(sized && running);
        const double f = sized ? double(e.finishedSize) / double(e.totalSize) : 0;
        // With 2 of 3 bytes done f is about 0.667: the bar is cut to 666 of 1000, while the text
        // is rounded to 67%.
        _bar->setValue(int(f * 1000));
        _bar->setFormat(QString::number(int(std::lround(f * 100))) + QStringLiteral("%"));
    }

private:
    QLabel *_icon;
    FitLabel *_iconLabel;
    QLabel *_path, *_total, *_speed, *_state;
    QProgressBar *_bar;
    // The entry on display, or empty when the next set() must draw everything.
    std::optional<CmFileLog> _shown;
};

// The file-action log of the current file client.
class FileTransferLogPage : public QWidget {
public:
    // Puts a notice and a scroll area in one column, of which update() shows one at a time.
    // follow() binds the page to the current list, once here and again whenever the model reports
    // another list.
    explicit FileTransferLogPage(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("fileTransferLogPage"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(12, 12, 12, 12);
        _empty = new QFrame(this);
        _empty->setObjectName(QStringLiteral("noTransfers"));
        auto *ec = new QVBoxLayout(_empty);
        ec->addStretch(1);
        _emptyIcon = new QLabel(_empty);
        _emptyIcon->setAlignment(Qt::AlignCenter);
        ec->addWidget(_emptyIcon);
        ec->addSpacing(10);
        _emptyText = new QLabel(ui::tr(QStringLiteral("No transfers in progress")), _empty);
        _emptyText->setAlignment(Qt::AlignCenter);
        ec->addWidget(_emptyText);
        restyle();
        connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
            restyle();
            // Rows are restyled before update() runs, because restyle() drops their shown entry
            // and update() then redraws them; the other way round the icons would keep the old
            // tint.
            for (LogRow *r : _rowWidgets)
                r->restyle();
            update();
        });
        ec->addStretch(1);
        col->addWidget(_empty, 1);
        _scroll = new QScrollArea(this);
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        auto *inner = new QWidget;
        _rows = new QVBoxLayout(inner);
        _rows->setContentsMargins(0, 0, 0, 0);
        _rows->setSpacing(5);
        // This stretch stays the last item and pushes the rows to the top; update() inserts new
        // rows at count() - 1, just before it.
        _rows->addStretch(1);
        _scroll->setWidget(inner);
        col->addWidget(_scroll, 1);
        try {
            auto &m = gFFI().cmFileModel;
            connect(&m, &CmFileModel::currentLogsChanged, this, [this] { follow(); });
        } catch (...) {
        }
        follow();
    }

private:
    void restyle()
    {
        const QColor tint = MyTheme::tabbar().unSelectedTextColor;
        _empty->setStyleSheet(QStringLiteral("#noTransfers { background: %1; border-radius: 15px; }").arg(MyTheme::current().cardColor.name()));
        _emptyIcon->setPixmap(cmPixmap(QStringLiteral("transfer"), tint, 40));
        // 14 * 1.2 is 16.8, which is cut to 16 pixels.
        _emptyText->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(int(14 * 1.2)).arg(tint.name()));
    }
    // Moves the page to the model's current list. The old connection is cut first, or changes of a
    // list no longer shown would still call update(); on the first call _watch is empty and the
    // disconnect does nothing.
    void follow()
    {
        QObject::disconnect(_watch);
        try {
            _list = gFFI().cmFileModel.currentLogs;
        } catch (...) {
            _list = nullptr;
        }
        if (_list)
            _watch = connect(_list.get(), &RxBase::changed, this, [this] { update(); });
        update();
    }
    // Hides QWidget::update(): in this class the name means matching the rows to the log, not a
    // repaint. Rows are reused by position and only the tail grows or shrinks, so going from 5
    // entries to 3 deletes the last two rows and passes the first three their entries again.
    void update()
    {
        const QList<CmFileLog> logs = _list ? _list->value() : QList<CmFileLog>();
        _empty->setVisible(logs.isEmpty());
        _scroll->setVisible(!logs.isEmpty());
        while (_rowWidgets.size() > logs.size())
            delete _rowWidgets.takeLast();
        while (_rowWidgets.size() < logs.size()) {
            auto *r = new LogRow(_scroll->widget());
            _rows->insertWidget(_rows->count() - 1, r);
            _rowWidgets.append(r);
        }
        for (int i = 0; i < logs.size(); ++i)
            _rowWidgets[i]->set(logs[i]);
    }
    QFrame *_empty;
    QLabel *_emptyIcon, *_emptyText;
    QScrollArea *_scroll;
    QVBoxLayout *_rows;
    // In the same order as the log; the widgets themselves belong to the scroll area's content
    // widget.
    QList<LogRow *> _rowWidgets;
    // Shared ownership keeps the list alive while it is watched, even after the model has moved on
    // to another.
    std::shared_ptr<CmFileLogList> _list;
    QMetaObject::Connection _watch;
};

} // namespace vm::cm
