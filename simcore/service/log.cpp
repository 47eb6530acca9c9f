#include "log.h"
#include "log_mask.h"

#include <QCryptographicHash>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace simcore {

CallLog::~CallLog()
{
    for (auto &[path, fd] : _fds)
        ::close(fd);
}

proto::json CallLog::hidden(const proto::json &v)
{
    if (v.is_null())
        return nullptr;
    const std::string text = v.is_string() ? v.get<std::string>() : proto::dump(v);
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
    return "sha256:" + digest.toHex().toStdString();
}

void CallLog::append(const std::string &path, const std::string &fn, const proto::json &args,
                     const std::vector<std::string> &secrets, const std::string &app, int64_t pid)
{
    if (path.empty())
        return;
    auto it = _fds.find(path);
    if (it == _fds.end()) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        it = _fds.emplace(path, fd).first;
    }
    proto::json shown = proto::json::object();
    for (auto a = args.begin(); a != args.end(); ++a) {
        const bool secret = std::find(secrets.begin(), secrets.end(), a.key()) != secrets.end();
        shown[a.key()] = secret ? hidden(a.value()) : a.value();
    }
    shown = maskInnerSecrets(fn, std::move(shown));
    const proto::json line = {{"fn", fn}, {"args", shown}, {"app", app}, {"pid", pid}};
    // One write per line on an O_APPEND file: readers see whole lines as soon as the call is in.
    const std::string text = proto::dump(line) + "\n";
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(it->second, text.data() + off, text.size() - off);
        if (n <= 0)
            break;
        off += size_t(n);
    }
}

} // namespace simcore
