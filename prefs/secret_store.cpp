/*
 * Keeps secrets in memory for this run and passes them on to the platform's credential store.
 * read(), write() and remove() manage the memory side and call stored(), store() and forget() of
 * the subclass that system() picks at compile time. A key is in _this_run or in _missing, never in
 * both, and a key found in either is answered without asking the store.
 */
#include "prefs/secret_store.h"

#include <QEventLoop>

#ifdef Q_OS_WIN
#include <windows.h>
// wincred.h needs the types of windows.h first.
#include <wincred.h>
#elif defined(QLR_HAVE_QTKEYCHAIN)
#include <qt6keychain/keychain.h>
#endif

namespace {

// Behaves as a store that never answers: write() returns false yet the secret stays in _this_run,
// and the first lookup marks the store unreachable.
class MemoryOnly : public SecretStore {
protected:
    std::optional<QString> stored(const QString&, bool& reached) override {
        reached = false;
        return std::nullopt;
    }
    bool store(const QString&, const QString&) override { return false; }
    void forget(const QString&) override {}
};

#ifdef Q_OS_WIN
// Generic credentials of the Credential Manager, one per key, readable by this user only.
class CredentialManager : public SecretStore {
public:
    explicit CredentialManager(const QString& service) : _service(service) {}

protected:
    // All three operations must build the same name or an entry is not found again: service
    // "tests" and key "k" give "tests/k".
    std::wstring target(const QString& key) const {
        return (_service + QLatin1Char('/') + key).toStdWString();
    }
    std::optional<QString> stored(const QString& key, bool& reached) override {
        PCREDENTIALW found = nullptr;
        reached = true;
        if (!CredReadW(target(key).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
            // "Not found" is still an answer from the store; any other error counts as
            // unreachable, and read() then stops asking.
            reached = GetLastError() == ERROR_NOT_FOUND;
            return std::nullopt;
        }
        // The blob has no terminating zero, so its size must be passed. The text is copied out
        // before CredFree() releases the buffer.
        const QString secret = QString::fromUtf8(reinterpret_cast<const char*>(found->CredentialBlob),
                                                 static_cast<int>(found->CredentialBlobSize));
        CredFree(found);
        return secret;
    }
    bool store(const QString& key, const QString& secret) override {
        const std::wstring name = target(key);
        QByteArray blob = secret.toUtf8();
        CREDENTIALW c{};
        c.Type = CRED_TYPE_GENERIC;
        // The structure only points at name and blob, so both must live until CredWriteW()
        // returns.
        c.TargetName = const_cast<wchar_t*>(name.c_str());
        c.CredentialBlobSize = static_cast<DWORD>(blob.size());
        c.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        const bool ok = CredWriteW(&c, 0);
        // Overwrites this UTF-8 copy before its memory is released; the caller's string and
        // _this_run still hold the secret.
        blob.fill('\0');
        return ok;
    }
    void forget(const QString& key) override { CredDeleteW(target(key).c_str(), CRED_TYPE_GENERIC, 0); }

private:
    QString _service;
};
#elif defined(QLR_HAVE_QTKEYCHAIN)
// The Secret Service (or KWallet) through qtkeychain; its insecure plain-text fallback stays off.
class Keychain : public SecretStore {
public:
    explicit Keychain(const QString& service) : _service(service) {}

protected:
    // qtkeychain answers through the event loop; the wait is short (a local D-Bus call).
    static void wait(QKeychain::Job& job) {
        // The job is a local variable of the caller, so it must not delete itself when it
        // finishes.
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        // Other events are handled while this loop waits, so other code of this thread can run
        // before the call returns.
        loop.exec();
    }
    std::optional<QString> stored(const QString& key, bool& reached) override {
        QKeychain::ReadPasswordJob job(_service);
        job.setKey(key);
        wait(job);
        // A missing entry counts as reached, so read() goes on asking the store for other keys.
        reached = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
        if (job.error() != QKeychain::NoError)
            return std::nullopt;
        return job.textData();
    }
    bool store(const QString& key, const QString& secret) override {
        QKeychain::WritePasswordJob job(_service);
        job.setKey(key);
        job.setTextData(secret);
        wait(job);
        return job.error() == QKeychain::NoError;
    }
    void forget(const QString& key) override {
        QKeychain::DeletePasswordJob job(_service);
        job.setKey(key);
        wait(job);
    }

private:
    QString _service;
};
#endif

} // namespace

// The choice depends on the build alone; whether the store answers shows only after a call, in
// available().
std::unique_ptr<SecretStore> SecretStore::system(const QString& service) {
#ifdef Q_OS_WIN
    return std::make_unique<CredentialManager>(service);
#elif defined(QLR_HAVE_QTKEYCHAIN)
    return std::make_unique<Keychain>(service);
#else
    Q_UNUSED(service);
    return memory_only();
#endif
}

std::unique_ptr<SecretStore> SecretStore::memory_only() {
    return std::make_unique<MemoryOnly>();
}

std::optional<QString> SecretStore::read(const QString& key) {
    if (const auto it = _this_run.find(key); it != _this_run.end())
        return it->second;
    if (_missing.count(key))
        return std::nullopt;
    // A store that could not be reached is not asked again this run: it would not answer either,
    // and each try can cost the GUI thread a search for a session bus (a start of dbus-launch).
    if (_unreachable)
        return std::nullopt;
    bool reached = false;
    auto found = stored(key, reached);
    _available = reached;
    _unreachable = !reached;
    if (found)
        _this_run[key] = *found;
    else
        _missing.insert(key);
    return found;
}

bool SecretStore::write(const QString& key, const QString& secret) {
    // Kept before the store is asked, so a secret it refuses still serves this run.
    _this_run[key] = secret;
    _missing.erase(key);
    // Tried even while _unreachable is set: a write that succeeds is what lets read() ask the
    // store again.
    _available = store(key, secret);
    if (_available)
        _unreachable = false; // it answers again
    return _available;
}

void SecretStore::remove(const QString& key) {
    _this_run.erase(key);
    // Marked as missing so that read() finds nothing from now on, even if the store could not
    // delete its entry.
    _missing.insert(key);
    forget(key);
}
