#pragma once
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>

// The passwords QLR keeps for its user: proxy passwords and remembered logins. They live in the
// system's credential store (the Secret Service on Linux, through qtkeychain; the Credential
// Manager on Windows) and never in a file of our own. Where no store answers, a password is kept
// for this run only, and write() says so. GUI thread only: the store's calls wait for its answer.
class SecretStore {
public:
    // The name the entries are filed under in the system's store.
    static constexpr const char* SERVICE = "Quillary QLR";

    // The system's store; `service` files entries apart (tests use a name of their own).
    static std::unique_ptr<SecretStore> system(const QString& service = QString::fromLatin1(SERVICE));
    // Only this run's memory: for programs and tests that must not touch the user's store.
    static std::unique_ptr<SecretStore> memory_only();

    virtual ~SecretStore() = default;
    // This run's copy first, then the system's store (unless it could not be reached last time).
    std::optional<QString> read(const QString& key);
    // False when the system's store did not take it: it is then kept for this run only.
    bool write(const QString& key, const QString& secret);
    void remove(const QString& key);
    // Whether the last call could reach the system's store.
    bool available() const { return _available; }

protected:
    // The system's store itself; nothing / false when it cannot be reached or has no such entry.
    virtual std::optional<QString> stored(const QString& key, bool& reached) = 0;
    virtual bool store(const QString& key, const QString& secret) = 0;
    virtual void forget(const QString& key) = 0;

private:
    std::map<QString, QString> _this_run;
    std::set<QString> _missing; // asked this run and not there: not asked again
    bool _available = true;
    bool _unreachable = false; // the last call found no store: reads are answered from this run's copy
};
