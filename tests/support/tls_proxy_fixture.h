/*
 * Wraps each client connection in TLS around the inherited proxy logic: serve() does the handshake
 * and files the session under its socket number, and the client_* overrides look it up by that
 * number to read and write decrypted data.
 */
#pragma once
// The HTTP proxy of proxy_fixture.h spoken to over TLS (an "https://" proxy), with the certificate
// and key files it is given. Link OpenSSL.
#include "support/proxy_fixture.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <map>

class TlsHttpProxyFixture : public HttpProxyFixture {
public:
    TlsHttpProxyFixture(const std::string& cert_file, const std::string& key_file)
        : HttpProxyFixture(Later{}), _ctx(SSL_CTX_new(TLS_server_method())) {
        if (!_ctx || SSL_CTX_use_certificate_chain_file(_ctx, cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(_ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("TLS proxy fixture: certificate not usable");
        // Last, because a connection needs the loaded context, and a base constructor could not
        // yet dispatch to the overrides here.
        start();
    }
    ~TlsHttpProxyFixture() override {
        // Must precede the free: serve() creates its sessions from _ctx.
        stop();
        SSL_CTX_free(_ctx);
    }
    std::string url() const override { return "https://127.0.0.1:" + std::to_string(port()); }

protected:
    void serve(int client) override {
        SSL* ssl = SSL_new(_ctx);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            {
                std::lock_guard lock(_ssl_mutex);
                _ssl[client] = ssl;
            }
            HttpProxyFixture::serve(client);
            SSL_shutdown(ssl);
            // The entry goes before SSL_free(), so no lookup returns a freed session.
            std::lock_guard lock(_ssl_mutex);
            _ssl.erase(client);
        }
        SSL_free(ssl);
    }
    // Bytes OpenSSL has already decrypted no longer show up when polling the socket.
    bool client_pending(int fd) override { return SSL_pending(ssl_of(fd)) > 0; }
    ssize_t client_recv(int fd, char* into, std::size_t n) override {
        return SSL_read(ssl_of(fd), into, static_cast<int>(n));
    }
    bool client_send(int fd, const std::string& data) override {
        // Empty data counts as sent, since SSL_write() with length 0 is undefined.
        return data.empty() || SSL_write(ssl_of(fd), data.data(), static_cast<int>(data.size())) > 0;
    }

private:
    SSL* ssl_of(int fd) {
        std::lock_guard lock(_ssl_mutex);
        return _ssl.at(fd);
    }
    SSL_CTX* _ctx;
    std::mutex _ssl_mutex;
    std::map<int, SSL*> _ssl;
};
