# shellcheck shell=bash
# Shared by the benchmarks that reach a drive through HTTPS (sourced, not run): nginx on loopback
# in front of the drive, as packaging/nginx-site.conf sets it up.

# bench_nginx WORK TLS_PORT DRIVE_PORT: a self-signed certificate for 127.0.0.1 in WORK/tls.crt
# (key WORK/tls.key), and nginx serving it on 127.0.0.1:TLS_PORT with the packaged site's HTTPS
# server (its access log and sign-in limit left out), passing on to the drive at
# 127.0.0.1:DRIVE_PORT. Its pid is in WORK/nginx.pid, its errors in WORK/nginx-error.log.
bench_nginx() {
    local work=$1 tls_port=$2 drive_port=$3 root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$work/tls.key" -out "$work/tls.crt" \
        2>/dev/null
    awk '/^server \{/ { block = "" } { block = block $0 "\n" }
         /^\}/ && block ~ /listen 443/ { printf "%s", block }' \
        "$root/packaging/nginx-site.conf" | sed -e '/^\s*#/d' |
        sed -e "s|listen 443 ssl http2;|listen 127.0.0.1:$tls_port ssl http2;|" \
            -e '/listen \[::\]:/d' -e "s|server_name .*;|server_name 127.0.0.1;|" \
            -e "s|ssl_certificate .*;|ssl_certificate $work/tls.crt;|" \
            -e "s|ssl_certificate_key .*;|ssl_certificate_key $work/tls.key;|" \
            -e '/access_log /d' -e '/limit_req /d' \
            -e "s|proxy_pass http://127.0.0.1:8423;|proxy_pass http://127.0.0.1:$drive_port;|" \
            -e "s|proxy_set_header Host \$host;|proxy_set_header Host \$http_host;|" \
            >"$work/site.conf"
    cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx-body;
    proxy_temp_path $work/nginx-proxy;
    include $work/site.conf;
}
CONF
    /usr/sbin/nginx -c "$work/nginx.conf" -e "$work/nginx-error.log"
}
