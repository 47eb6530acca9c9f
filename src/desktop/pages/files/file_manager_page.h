// The page of one file-transfer tab: this machine's pane, the peer's pane and the job list, over
// the connection's file model. The file list is one view over a row model (no widget per row).
#pragma once

#include "common/widgets/views/small_widgets.h"
#include "desktop/pages/connect_args.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/files/file_model.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;
class QStackedLayout;

namespace vm {

class FFI;
class FileManagerView;

struct FileManagerPageArgs : ConnectArgs {};

/// The three column widths of a file list and the rules that keep them in step with the window.
struct FileColumnWidths {
    double name = 0, modified = 0, size = 0, minWidth = 0;
    std::optional<double> lastWindowWidth;
    /// The first width sets the columns to 11.5 % of it each; a later one scales them.
    void handleProportions(double windowWidth);
    /// Moves `dx` from the right column to the left one, unless either would fall to the minimum.
    void onDrag(double &left, double &right, double dx) const;
};

/// The date and time shown for an entry ("2024-03-07 09:05:01" and three blanks; a drive: " ").
QString fileModifiedText(const Entry &e);
/// The size shown for an entry (files only).
QString fileSizeText(const Entry &e);
/// A tool tip that shows `text` as it is, whatever it holds.
QString plainToolTip(const QString &text);

/// The displayed rows of a pane: the listing, filtered by the pane's filter text.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit FileListModel(FileController *controller, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setFilter(const QString &text);
    QString filter() const { return _filter; }
    const Entry *entryAt(int row) const;
    /// The displayed row of an entry, -1 when it is not displayed.
    int rowOf(const Entry &e) const;
    bool isSelected(const Entry &e) const { return _selectedPaths.contains(e.path); }
    std::optional<QString> contextMenuPath;

private:
    void rebuildRows();
    void selectionChanged();
    FileController *_controller;
    QString _filter;
    QVector<int> _rows; // indices into the listing
    QSet<QString> _selectedPaths;
};

/// Paints a row: icon and name, modification time, size, in the pane's column widths.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FileRowDelegate(const FileColumnWidths *widths, FileListModel *model, QObject *parent = nullptr)
        : QStyledItemDelegate(parent), _widths(widths), _model(model) {}
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    /// Which cell (0 name, 1 modified, 2 size) an x within the row falls in.
    int cellAt(int x) const;

private:
    const FileColumnWidths *_widths;
    FileListModel *_model;
};

/// The list of a pane: clicks, double clicks, Control and Shift selection, the context menu, and
/// type-ahead through its key listener.
class FileListView : public QListView {
    Q_OBJECT
public:
    FileListView(FileManagerView *pane, FileListModel *model, QWidget *parent = nullptr);
    static constexpr int rowExtent = 30;
    /// A primary click on a row, as the list takes it.
    void clickRow(int row, Qt::KeyboardModifiers mods);
    void searchFor(const QString &text);
    void searchNext(const QString &text);
    void jumpTo(int listingIndex);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    bool viewportEvent(QEvent *e) override;

private:
    void openContextMenu(int row);
    FileManagerView *_pane;
    FileListModel *_model;
    QPoint _secondaryDownAt;
    int _pressedRow = -1;
};

enum class LocationStatus { bread, pathLocation, fileSearchBar };

/// The location bar: breadcrumb with the drive menu, editable path, or filter text.
class FileLocationBar : public QWidget {
    Q_OBJECT
public:
    explicit FileLocationBar(FileManagerView *pane, QWidget *parent = nullptr);
    void rebuild();
    void breadCrumbScrollToEnd();
    QLineEdit *field() const { return _field; }
    QWidget *crumbRow() const { return _crumbRow; }
    void openDriveMenu();
    /// The crumb texts and the path each opens.
    static QList<std::pair<QString, QString>> crumbsOf(const QString &path, bool isWindows);

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QWidget *buildBread();
    FileManagerView *_pane;
    QStackedLayout *_stack;
    QWidget *_breadPage, *_fieldPage;
    QScrollArea *_crumbScroll = nullptr;
    QWidget *_crumbRow = nullptr;
    QHBoxLayout *_crumbLayout = nullptr;
    QWidget *_driveButton = nullptr;
    QLabel *_fieldIcon = nullptr;
    QLineEdit *_field = nullptr;
    /// The mode the bar shows now; none before the first rebuild.
    std::optional<LocationStatus> _shownStatus;
};

/// One pane: title, navigation and toolbar rows over the file list.
class FileManagerView : public QWidget {
    Q_OBJECT
public:
    FileManagerView(FileController *controller, FFI *ffi, QWidget *parent = nullptr);
    ~FileManagerView() override;

    FileController *controller() const { return _controller; }
    FFI *ffi() const;
    bool isLocal() const { return _controller->isLocal; }

    Rx<LocationStatus> locationStatus {LocationStatus::bread};
    Rx<QString> searchText;
    FileColumnWidths widths;
    TimeoutStringBuffer listSearchBuffer;
    qint64 lastClickTime = 0;
    std::optional<Entry> lastClickEntry;
    /// Milliseconds since the epoch; tests step it.
    std::function<qint64()> now;

    FileListView *list() const { return _list; }
    FileListModel *listModel() const { return _model; }
    FileLocationBar *locationBar() const { return _location; }
    QWidget *keyboardNode() const { return _keyboard; }
    QWidget *sendButton() const { return _send; }
    QWidget *deleteButton() const { return _delete; }
    QWidget *titleBadge() const { return _badge; }
    QWidget *toolbarRow() const { return _toolbar; }
    QWidget *headerRow() const { return _header; }

    void pressSend();
    QCoro::Task<void> pressDelete();
    void showMoreMenu(QPoint at);
    void showCreateFolderDialog();
    /// Sorts by a header column: ascending when it was not the sort column, else the other way.
    void headerClicked(SortBy key);
    void applyWindowWidth(int w);

protected:
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    QWidget *buildTitle();
    QWidget *buildNavigation();
    QWidget *buildToolbar();
    QWidget *buildHeader();
    void updateHeader();
    void updateButtons();
    void updateSearchButton();
    QCoro::Task<void> loadPlatform();

    FileController *_controller;
    QPointer<FFI> _ffi;
    FileListModel *_model = nullptr;
    FileListView *_list = nullptr;
    FileLocationBar *_location = nullptr;
    QWidget *_keyboard = nullptr;
    QWidget *_badge = nullptr;
    QWidget *_toolbar = nullptr;
    QWidget *_header = nullptr;
    QWidget *_send = nullptr, *_delete = nullptr;
    QWidget *_searchSlot = nullptr;
    QHBoxLayout *_searchSlotLayout = nullptr;
    QWidget *_headerCells[3] = {nullptr, nullptr, nullptr};
};

/// The job list: one card per job, or the empty-state card. Only the cards in view (and those
/// asked for) are built: a list of ten thousand jobs costs what its visible rows cost.
class JobListPanel : public QWidget {
    Q_OBJECT
public:
    explicit JobListPanel(FFI *ffi, QWidget *parent = nullptr);
    /// Follows the job table: rows added or removed move the cards, a changed row repaints its card.
    void rebuild();
    /// The number of job rows (each has a card when it is in view).
    int cardCount() const;
    /// The card of row `index`, built when it was not.
    QWidget *card(int index);
    /// How many cards exist now.
    int builtCards() const { return int(_cardById.size()); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QWidget *buildCard(const JobProgress &j);
    void updateCard(QWidget *card, JobProgress j);
    /// Places the cards in view, builds the missing ones and lets go of far ones; `moved`: rows
    /// changed their places, so the other cards move too.
    void layoutCards(bool moved);
    void placeCard(QWidget *card, int index);
    void measure();
    QWidget *cardAt(int index, bool build);
    QPointer<FFI> _ffi;
    QWidget *_empty;
    QScrollArea *_scroll;
    QWidget *_cards;
    QList<int> _ids;         // the rows' job ids, in table order
    QHash<int, int> _indexOf; // a job id's row
    std::vector<int> _top;   // each row's top within the list, then the list's height
    std::map<int, QWidget *> _cardById;
    int _plainHeight = 0, _barExtra = 0, _noteExtra = 0, _noteLine = 0;
    /// Links named on a card (a further one takes the place of "and N more"); the tooltip names more.
    static constexpr int kNoteLinks = 4;
    int noteHeight(const JobProgress &j) const;
    static constexpr int kSpacing = 6;
};

class FileManagerPage : public QWidget {
    Q_OBJECT
public:
    explicit FileManagerPage(FileManagerPageArgs args, QWidget *parent = nullptr);
    ~FileManagerPage() override;

    FFI *ffi() const { return _ffi.get(); }
    const FileManagerPageArgs &args() const { return _args; }
    FileManagerView *localView() const { return _local; }
    FileManagerView *remoteView() const { return _remote; }
    JobListPanel *jobList() const { return _jobs; }

    /// A drop of local paths onto a pane (only the remote pane sends them).
    void dropPaths(const QStringList &paths, bool ontoRemote);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    FileManagerPageArgs _args;
    std::shared_ptr<FFI> _ffi;
    FileManagerView *_local = nullptr, *_remote = nullptr;
    JobListPanel *_jobs = nullptr;
    QString _wakelockKey;
};

} // namespace vm
