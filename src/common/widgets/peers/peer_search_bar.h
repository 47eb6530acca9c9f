// The search of the peer tabs' header: a button that opens into a field.
#pragma once

#include <QWidget>

class QLineEdit;

namespace vm {

/// The search field of the header: a button that opens into a field.
class PeerSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit PeerSearchBar(QWidget *parent = nullptr);
    bool expanded() const { return _expanded; }
    QLineEdit *field() const { return _field; }
    void setExpanded(bool on);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool _expanded = false;
    QWidget *_collapsed;
    QWidget *_box;
    QLineEdit *_field;
};

} // namespace vm
