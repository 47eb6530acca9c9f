// The root page of a file-transfer window: one tab per peer, each with its own connection.
#pragma once

#include "desktop/pages/connection_tab_window.h"

namespace vm {

class FileManagerPage;

class FileManagerTabPage : public ConnectionTabWindow {
    Q_OBJECT
public:
    explicit FileManagerTabPage(Json params, QWidget *parent = nullptr);

    FileManagerPage *page(const QString &peerId) const;


protected:
    QCoro::Task<Json> answer(QString method, Json argument) override;

private:
    void addTab(const Json &arg);
};

} // namespace vm
