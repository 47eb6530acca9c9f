// A reference for the start-up benchmark: a plain Qt window holding what the main window's first
// screen (or a connection window's, with "--connection") holds (about as many labels, fields, buttons, icons, containers and hidden widgets, the
// same text sizes, an application style sheet of the same rules and small per-widget sheets),
// with none of the program: no core, no window host, no models. It ends after its first paint.
// The main window beside it is what the program adds; it beside the bare window is what Qt itself
// takes to show a screen of this kind.
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <unistd.h>

namespace {
class Window : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QWidget::paintEvent(e);
        QTimer::singleShot(0, [] {
            std::fflush(nullptr);
            _exit(0);
        });
    }
};

// The picture area of a connection window before its first frame.
class BlackView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::black); }
};

const QString kIcons = QStringLiteral(VELMORAN_SOURCE_DIR "/src/resources/");

// As the program draws its icons: the picture tinted and rendered at one and two device pixels.
QIcon icon(const QString &file, int size)
{
    QFile f(kIcons + file);
    QByteArray svg;
    if (f.open(QIODevice::ReadOnly))
        svg = f.readAll();
    svg.replace("currentColor", "#7a7a7a");
    QIcon out;
    for (qreal dpr : {1.0, 2.0}) {
        QPixmap pm(QSize(size, size) * dpr);
        pm.fill(Qt::transparent);
        pm.setDevicePixelRatio(dpr);
        QSvgRenderer r(svg);
        QPainter p(&pm);
        r.render(&p, QRectF(0, 0, size, size));
        out.addPixmap(pm);
    }
    return out;
}

QToolButton *iconButton(const QString &file, int size, QLayout *l)
{
    auto *b = new QToolButton;
    b->setIcon(icon(file, size));
    b->setIconSize(QSize(size, size));
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    l->addWidget(b);
    return b;
}

QLabel *label(const QString &text, int px, const char *sheet, QLayout *l, bool wrap = false)
{
    auto *w = new QLabel(text);
    QFont f = w->font();
    f.setPixelSize(px);
    w->setFont(f);
    if (sheet)
        w->setStyleSheet(QString::fromLatin1(sheet));
    w->setWordWrap(wrap);
    l->addWidget(w);
    return w;
}

QLineEdit *field(const QString &text, const QString &placeholder, int px, QLayout *l)
{
    auto *e = new QLineEdit(text);
    e->setPlaceholderText(placeholder);
    QFont f = e->font();
    f.setPixelSize(px);
    e->setFont(f);
    l->addWidget(e);
    return e;
}

const char *kSheet =
    "QToolTip { color: white; background: #616161; border: none; padding: 4px 8px; }\n"
    "QPushButton[vmStyle=\"elevated\"] { background: #0071ff; color: white; border: none; border-radius: 8px; padding: 6px 16px; min-height: 24px; }\n"
    "QPushButton[vmStyle=\"elevated\"]:disabled { background: #e0e0e0; color: #9e9e9e; }\n"
    "QPushButton[vmStyle=\"outline\"] { background: white; color: #0071ff; border: 1px solid #0071ff; border-radius: 8px; padding: 6px 16px; min-height: 24px; }\n"
    "QPushButton[vmStyle=\"outline\"]:disabled { color: #9e9e9e; }\n"
    "QPushButton[vmStyle=\"text\"] { background: transparent; color: #0071ff; border: none; border-radius: 18px; padding: 4px 8px; }\n"
    "QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox { background: white; color: black; border: 1px solid #d0d0d0; border-radius: 8px; padding: 4px 8px; }\n"
    "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: #0071ff; }\n"
    "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled { color: #9e9e9e; background: #e0e0e0; }\n"
    "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 28px; border: none; background: transparent; }\n"
    "#vmPopupMenu { background: white; border: 1px solid #d0d0d0; border-radius: 8px; }\n"
    "QMenu { background: white; color: black; border: 1px solid #d0d0d0; border-radius: 8px; padding: 8px 0; }\n"
    "QMenu::item { padding: 6px 16px; }\n QMenu::item:selected { background: #eeeeee; }\n"
    "QFrame[vmCard=\"dialog\"] { background: white; border: 1px solid #d0d0d0; border-radius: 10px; }\n"
    "#vmDialogTitle { font-size: 19px; color: black; }\n"
    "QScrollBar:vertical { width: 14px; background: transparent; margin: 0; }\n"
    "QScrollBar:horizontal { height: 14px; background: transparent; margin: 0; }\n"
    "QScrollBar::handle { background: #c0c0c0; border-radius: 3px; margin: 4px; min-height: 20px; min-width: 20px; }\n"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
    "QCheckBox { color: black; spacing: 6px; }\n"
    "QFrame#homeDivider { border: none; background: #eeeeee; min-height: 1px; max-height: 1px; }\n"
    "QCheckBox::indicator { width: 12px; height: 12px; border-radius: 2px; border: 2px solid #757575; background: transparent; }\n";

// The main window: its title bar, the left pane with the ID and password, the connect box, the
// peers' tabs with the empty list and the status line.
void homeScreen(QWidget &w)
{
    auto *outer = new QVBoxLayout(&w);
    outer->setContentsMargins(0, 0, 0, 0);

    // The title bar: the icon and title, four window buttons.
    auto *bar = new QWidget;
    auto *barLayout = new QHBoxLayout(bar);
    outer->addWidget(bar);
    iconButton(QStringLiteral("icons/app_icon.svg"), 16, barLayout);
    label(QStringLiteral("Velmoran"), 13, nullptr, barLayout);
    barLayout->addStretch();
    for (const char *n : {"icons/settings.svg", "icons/minimize.svg", "icons/maximize.svg", "icons/close.svg"})
        iconButton(QString::fromLatin1(n), 14, barLayout);

    auto *body = new QWidget;
    auto *bodyLayout = new QHBoxLayout(body);
    outer->addWidget(body, 1);

    // The left pane: the texts, the ID and the one-time password with their buttons.
    auto *left = new QScrollArea;
    left->setWidgetResizable(true);
    auto *leftInner = new QWidget;
    leftInner->setStyleSheet(QStringLiteral("background: white;"));
    auto *leftLayout = new QVBoxLayout(leftInner);
    left->setWidget(leftInner);
    label(QStringLiteral("Your Desktop"), 19, "color: #212121;", leftLayout);
    label(QStringLiteral("Your desktop can be accessed with this ID and password."), 12, "color: #424242;", leftLayout, true);
    auto *idBoard = new QFrame;
    auto *idLayout = new QVBoxLayout(idBoard);
    leftLayout->addWidget(idBoard);
    auto *idHead = new QWidget;
    auto *idHeadLayout = new QHBoxLayout(idHead);
    idLayout->addWidget(idHead);
    label(QStringLiteral("ID"), 14, "color: #757575;", idHeadLayout);
    iconButton(QStringLiteral("peers/more_vert.svg"), 16, idHeadLayout);
    field(QStringLiteral("123 456 789"), QString(), 22, idLayout)
        ->setStyleSheet(QStringLiteral("background: transparent; border: none; padding: 0px;"));
    auto *pwBoard = new QFrame;
    auto *pwLayout = new QVBoxLayout(pwBoard);
    leftLayout->addWidget(pwBoard);
    label(QStringLiteral("One-time Password"), 14, "color: #757575;", pwLayout);
    auto *pwRow = new QWidget;
    auto *pwRowLayout = new QHBoxLayout(pwRow);
    pwLayout->addWidget(pwRow);
    field(QStringLiteral("g3d9vp"), QString(), 15, pwRowLayout)
        ->setStyleSheet(QStringLiteral("background: transparent; border: none; padding: 0px;"));
    iconButton(QStringLiteral("peers/refresh.svg"), 16, pwRowLayout);
    iconButton(QStringLiteral("peers/pencil.svg"), 16, pwRowLayout);
    for (int i = 0; i < 4; ++i)
        label(QStringLiteral("A hidden notice %1").arg(i), 12, nullptr, leftLayout, true)->hide();
    leftLayout->addStretch();
    bodyLayout->addWidget(left);

    // The right pane: the connect box, the peers' tabs and their empty list, the status line.
    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    auto *box = new QFrame;
    box->setStyleSheet(QStringLiteral("QFrame { background: #efeff2; border-radius: 12px; }"));
    auto *boxLayout = new QVBoxLayout(box);
    rightLayout->addWidget(box);
    auto *boxHead = new QWidget;
    auto *boxHeadLayout = new QHBoxLayout(boxHead);
    boxLayout->addWidget(boxHead);
    label(QStringLiteral("Control Remote Desktop"), 19, nullptr, boxHeadLayout);
    iconButton(QStringLiteral("peers/help.svg"), 14, boxHeadLayout);
    field(QString(), QStringLiteral("Enter Remote ID"), 22, boxLayout);
    auto *buttons = new QWidget;
    auto *buttonsLayout = new QHBoxLayout(buttons);
    boxLayout->addWidget(buttons);
    buttonsLayout->addStretch();
    auto *connect = new QPushButton(QStringLiteral("Connect"));
    connect->setProperty("vmStyle", "outline");
    buttonsLayout->addWidget(connect);
    iconButton(QStringLiteral("peers/arrow_drop_down.svg"), 16, buttonsLayout);
    auto *tabs = new QWidget;
    auto *tabsLayout = new QHBoxLayout(tabs);
    rightLayout->addWidget(tabs);
    for (const char *n : {"peers/clock.svg", "peers/star.svg", "peers/compass.svg", "peers/address_book.svg",
                          "peers/device_group.svg"})
        iconButton(QString::fromLatin1(n), 18, tabsLayout);
    tabsLayout->addStretch();
    for (const char *n : {"peers/search.svg", "peers/grid.svg"})
        iconButton(QString::fromLatin1(n), 18, tabsLayout);
    // The sorting and selection actions wait hidden until there are peers.
    for (const char *n : {"peers/sort.svg", "peers/checkbox_outline.svg", "peers/tag.svg"})
        iconButton(QString::fromLatin1(n), 18, tabsLayout)->hide();
    auto *stack = new QStackedWidget;
    rightLayout->addWidget(stack, 1);
    auto *list = new QScrollArea;
    list->setWidgetResizable(true);
    auto *listInner = new QWidget;
    auto *listLayout = new QVBoxLayout(listInner);
    listLayout->addStretch();
    iconButton(QStringLiteral("peers/sad.svg"), 40, listLayout);
    label(QStringLiteral("Oops, no recent sessions!\nTime to plan a new one."), 12, nullptr, listLayout)->setAlignment(Qt::AlignCenter);
    listLayout->addStretch();
    list->setWidget(listInner);
    stack->addWidget(list);
    stack->addWidget(new QStackedWidget);
    auto *status = new QWidget;
    auto *statusLayout = new QHBoxLayout(status);
    rightLayout->addWidget(status);
    label(QStringLiteral("\u25CF"), 10, "color: #2bb3a0;", statusLayout);
    label(QStringLiteral("Ready,"), 14, nullptr, statusLayout);
    label(QStringLiteral("For faster connection, please set up your own server"), 14, "text-decoration: underline;", statusLayout);
    statusLayout->addStretch();
    for (int i = 0; i < 5; ++i)
        label(QStringLiteral("A hidden line %1").arg(i), 14, nullptr, rightLayout)->hide();
    for (int i = 0; i < 11; ++i)
        (new QWidget(right))->hide();
    bodyLayout->addWidget(right, 1);
}

// A connection window before its first picture: the title bar with the peer's tab and the window
// buttons over a black view; the toolbar, the quality monitor, the hints and the tab's menus
// are made but hidden.
void connectionScreen(QWidget &w)
{
    auto *outer = new QVBoxLayout(&w);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QWidget;
    bar->setFixedHeight(28);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(bar);
    iconButton(QStringLiteral("icons/app_icon.svg"), 16, barLayout);
    auto *tab = new QWidget;
    auto *tabLayout = new QHBoxLayout(tab);
    barLayout->addWidget(tab);
    iconButton(QStringLiteral("icons/home.svg"), 18, tabLayout);
    label(QStringLiteral("123456789@sim-host"), 12, "color: #212121;", tabLayout);
    iconButton(QStringLiteral("icons/tab_close.svg"), 14, tabLayout);
    barLayout->addStretch();
    for (const char *n : {"icons/settings.svg", "icons/minimize.svg", "icons/maximize.svg", "icons/close.svg"})
        iconButton(QString::fromLatin1(n), 14, barLayout);
    for (int i = 0; i < 3; ++i)
        iconButton(QStringLiteral("icons/close.svg"), 18, barLayout)->hide();
    auto *stack = new QStackedWidget;
    stack->setStyleSheet(QStringLiteral("QStackedWidget { background: black; }"));
    outer->addWidget(stack, 1);
    auto *view = new BlackView;
    stack->addWidget(view);
    auto *hidden = new QVBoxLayout(view);
    for (int i = 0; i < 13; ++i)
        label(QStringLiteral("A hidden line %1").arg(i), 12, nullptr, hidden)->hide();
    for (int i = 0; i < 5; ++i)
        (new QWidget(view))->hide();
    (new QScrollArea(view))->hide();
}
} // namespace

// "--connection": a connection window's screen (1300x740, its size here); else the main window's.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(kIcons + QStringLiteral("icons/app_icon.svg")));
    app.setStyleSheet(QString::fromLatin1(kSheet));
    Window w;
    const bool connection = QCoreApplication::arguments().contains(QStringLiteral("--connection"));
    if (connection)
        connectionScreen(w);
    else
        homeScreen(w);
    w.resize(connection ? QSize(1300, 740) : QSize(1280, 720));
    w.show();
    return app.exec();
}
