#pragma once

#include <memory>
#include <optional>
#include <string>

namespace hearthmill::platform {

// One running app per environment. The first instance holds an exclusive
// lock on "<name>.lock" in a private folder and listens on "<name>.socket"
// there (a hashed short name when that path is too long for a socket); a later launch finds the
// lock held, connects to ask the running one to open its menu, and exits. The kernel drops the lock
// with its process, so a crash (even SIGKILL) never blocks the next launch; the stale socket is
// replaced by the next holder. The holder takes a request by accepting the
// connection and closing it, which the asker sees as the end of the stream.
class SingleInstance {
  public:
    enum class Status {
        first,     // this process is the instance
        running,   // another process is
        unguarded, // no private folder or no lock: run without the guard
    };
    struct Claim {
        Status status = Status::unguarded;
        std::unique_ptr<SingleInstance> instance; // for `first`
    };

    // $XDG_RUNTIME_DIR when it is an absolute folder of this user's that
    // nobody else may enter; none otherwise.
    static std::optional<std::string> runtimeDirectory();

    static Claim claim(const std::string& directory, const std::string& name);

    // Asks the running instance to open its menu: true once it took the
    // request. Never blocks past `timeoutSeconds` in all: a stopped instance,
    // or one whose main thread is stuck, leaves the connection waiting or its
    // queue full, and that is false.
    static bool askToOpenMenu(const std::string& directory, const std::string& name,
                              double timeoutSeconds = 1.0);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Readable when a request waits; -1 when no socket could be made (the
    // lock still guards).
    int listeningSocket() const { return listenFd_; }
    // Takes one waiting connection; true when it is a request from this user.
    bool acceptRequest();

  private:
    SingleInstance(int lockFd, int listenFd, std::string socketPath);

    int lockFd_;
    int listenFd_;
    std::string socketPath_;
};

} // namespace hearthmill::platform
