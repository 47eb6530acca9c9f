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
