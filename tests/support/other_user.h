#pragma once
// A second, real user of this machine for the tests that a message from another user is refused:
// a throw-away system account made for the test when it runs as root, and removed afterwards.
// Elsewhere valid() is false and the test skips. POSIX only.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <functional>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class OtherUser {
public:
    OtherUser() {
        if (::geteuid() != 0) {
            reason_ = "only root can make a second user";
            return;
        }
        name_ = QStringLiteral("qlrtest%1").arg(::getpid());
        QProcess add;
        add.start("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
        if (!add.waitForFinished(30000) || add.exitStatus() != QProcess::NormalExit || add.exitCode() != 0) {
            reason_ = "useradd failed: " + QString::fromLocal8Bit(add.readAllStandardError());
            name_.clear();
            return;
        }
        const passwd* pw = ::getpwnam(name_.toLocal8Bit().constData());
        if (!pw) {
            reason_ = "the new user cannot be found";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        valid_ = true;
    }
    ~OtherUser() {
        if (!name_.isEmpty()) {
            QProcess del;
            del.start("userdel", {name_});
            del.waitForFinished(30000);
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool valid() const { return valid_; }
    QString skip_reason() const { return reason_; }

    // Starts `body` in a child process that runs as this user; its result is the child's exit
    // status. The child touches no Qt object.
    pid_t start(const std::function<int()>& body) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                ::_exit(120);
            ::_exit(body());
        }
        return pid;
    }
    // Runs `body` as this user and waits for it: its result, or -1 when the child did not end so.
    int run(const std::function<int()>& body) const {
        const pid_t pid = start(body);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

private:
    bool valid_ = false;
    QString reason_;
    QString name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};
