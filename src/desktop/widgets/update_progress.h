// The in-app update: downloading the new version through the core behind a progress dialog,
// then asking the core to install it.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace vm {

/// The release address with its path segments "tag" made "download"; none for an address that
/// is not https (only those are downloaded and installed).
std::optional<QString> downloadBaseOf(const QString &releaseUrl);

/// One progress report of the core's downloader ("download-data-<id>"): an "error:" text, or a
/// JSON object with "downloaded_size", optionally "total_size" and "error". Sizes below zero or
/// of another kind make the report unreadable.
struct DownloadData {
    bool readable = false;
    std::optional<qint64> total;
    qint64 downloaded = 0;
    /// The failure the report names (empty: none).
    QString error;
    /// Why an unreadable report could not be read.
    QString why;
};
DownloadData parseDownloadData(const QString &answer);

/// Downloads the release behind a progress dialog and then installs it.
void handleUpdate(QString releaseUrl);

/// The progress of one download, polled from the core every 300 ms.
class UpdateProgress : public QWidget {
    Q_OBJECT
public:
    struct Shared {
        QString downloadId;
        bool cancelled = false;
        std::function<void()> cancelHook = [] {};
    };
    UpdateProgress(QString releaseUrl, QString downloadUrl, std::shared_ptr<Shared> shared, QWidget *parent = nullptr);
    ~UpdateProgress() override;

    /// The bar's fill from 0 to 1.
    double fill() const;
    int unreadableReports() const { return _unreadable; }
    static constexpr int pollMs = 300;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void onEvent(const QString &id, const std::optional<QString> &error);
    void _updateDownloadData();
    void _onError(const QString &error);
    QString _releaseUrl, _downloadUrl;
    std::shared_ptr<Shared> _shared;
    QTimer _query;
    std::optional<qint64> _total;
    qint64 _downloaded = 0;
    int _unreadable = 0;
};

} // namespace vm
