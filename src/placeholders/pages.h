// Stand-ins for the pages of every window role (remote desktop, camera view, file transfer,
// port forward, terminal, home, installation, connection manager, settings). Each shows its
// name and logs what it was given; later work replaces them.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QWidget>

namespace vm {

/// A page that shows its name and logs its window argument (secrets masked).
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString &name, Json params, QWidget *parent = nullptr);
    const Json &params() const { return _params; }

private:
    Json _params;
};

#define VM_PLACEHOLDER_PAGE(Name)                                                                      \
    class Name : public PlaceholderPage {                                                               \
    public:                                                                                             \
        explicit Name(Json params = Json::object(), QWidget *parent = nullptr)                           \
            : PlaceholderPage(QStringLiteral(#Name), std::move(params), parent) {}                      \
    };

#undef VM_PLACEHOLDER_PAGE

/// The inter-window methods a connection window answers until its real page does: each is
/// logged with the page's prefix; questions get a negative answer.
QCoro::Task<Json> connectionWindowMethodPlaceholder(QString logPrefix, int from, QString method, Json arg);

} // namespace vm
