# Sourced by the benchmark scripts: a private nginx that serves static
# packages on loopback.

# A loopback port that nothing listens on at the moment.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The server line for one site: its folder served at the port.
nginx_site() {
    echo "    server { listen 127.0.0.1:$1; root $2; }"
}

# Writes the configuration of an nginx whose prefix is the folder $1 (with
# a tmp/ folder in it), serving the server lines $2.
write_nginx_conf() {
    cat >"$1/nginx.conf" <<CONF
worker_processes 1;
pid nginx.pid;
error_log stderr warn;
events { worker_connections 64; }
http {
    access_log off;
    # The program asks for a block index that these packages do not have.
    log_not_found off;
    sendfile on;
    tcp_nopush on;
    default_type application/zip;
    client_body_temp_path tmp/body;
    proxy_temp_path tmp/proxy;
    fastcgi_temp_path tmp/fastcgi;
    uwsgi_temp_path tmp/uwsgi;
    scgi_temp_path tmp/scgi;
$2
}
CONF
}

# Waits, up to 5 s, until the address answers.
wait_for_url() {
    for _ in $(seq 50); do
        curl -sf -o /dev/null -I "$1" && return 0
        sleep 0.1
    done
    return 1
}
