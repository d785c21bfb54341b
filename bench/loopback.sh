# Pieces the loopback benchmarks share; sourced by bench/engine/run.sh and bench/queue/run.sh.

bench_die() {
    echo "bench: $*" >&2
    exit 1
}

# A port nobody answers on (61111 stays out of the way of the product's hand-off channel), other
# than the one given.
bench_free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 30000))
        [ "$port" != "${1:-}" ] || continue
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
    done
    echo "$port"
}

# Putting a test CA into the system's trust store happens only inside a mount namespace of the
# run's own, so the machine's store is never touched and nothing needs restoring. Called with the
# script's arguments: re-executes the script in such a namespace when it is not in one yet (needs
# root); returns 1 when none can be made. QLR_BENCH_MOUNTS_OF names the namespace it started in.
bench_own_mounts() {
    local script=$1
    shift
    if [ -n "${QLR_BENCH_MOUNTS_OF:-}" ] && [ "$QLR_BENCH_MOUNTS_OF" != "$(readlink /proc/self/ns/mnt)" ]; then
        return 0
    fi
    if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
        QLR_BENCH_MOUNTS_OF=$(readlink /proc/self/ns/mnt) exec unshare -m --propagation private bash "$script" "$@"
    fi
    return 1
}

# A test CA and a server certificate for 127.0.0.1 signed by it, made for this run only, in DIR:
# ca.crt, server.crt, server.key.
bench_make_tls() {
    local dir=$1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=QLR bench test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
        >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
        -extfile "$dir/server.ext" -out "$dir/server.crt" 2>/dev/null
}

# nginx directives for a TLS listener on PORT with DIR's certificate. reuseport: the kernel spreads
# the connections over the workers; without it one worker often accepts all of a tool's
# connections and its single core, encrypting for all of them, is what gets measured. TLS 1.3 and
# a session cache, as servers are set up today (this nginx offers neither by default), so a
# client's later connections can resume its first one's session.
bench_tls_listen() {
    echo "listen 127.0.0.1:$1 ssl reuseport; ssl_certificate $2/server.crt; ssl_certificate_key $2/server.key;" \
        "ssl_protocols TLSv1.2 TLSv1.3; ssl_session_cache shared:tls:16m;"
}

# The test CA DIR/ca.crt in the system's store as update-ca-certificates would put it there:
# appended to the bundle and linked under its subject hash, in a copy of /etc/ssl/certs (DIR/certs)
# mounted over the real one. Only after bench_own_mounts; bench_certs_mounted says to unmount.
bench_certs_mounted=""
bench_trust_in_system() {
    local dir=$1 hash n=0
    mkdir "$dir/certs"
    cp -a /etc/ssl/certs/. "$dir/certs/"
    [ -f "$dir/certs/ca-certificates.crt" ] ||
        bench_die "no /etc/ssl/certs/ca-certificates.crt (apt-get install ca-certificates)"
    cp "$dir/ca.crt" "$dir/certs/qlr-bench-ca.pem"
    hash=$(openssl x509 -hash -noout -in "$dir/ca.crt")
    while [ -e "$dir/certs/$hash.$n" ]; do n=$((n + 1)); done
    ln -s qlr-bench-ca.pem "$dir/certs/$hash.$n"
    cat "$dir/ca.crt" >>"$dir/certs/ca-certificates.crt"
    mount --bind "$dir/certs" /etc/ssl/certs
    bench_certs_mounted=1
}

bench_untrust() {
    if [ -n "$bench_certs_mounted" ]; then umount /etc/ssl/certs 2>/dev/null || true; fi
    bench_certs_mounted=""
}
