#!/usr/bin/env python3
"""Latency of the drive's own calls in S3 mode, through one drive or two on the same bucket:
sign-in, signing many files in one request, and a link for each of them, one after another.

    bench/s3_drive_latency.py DRIVE_BINARY ENV_FILE [FILES] [RUNS]

ENV_FILE is what scripts/ceph-cluster.sh writes. Every run uses a folder of its own; the files'
bytes go straight to the store's addresses between signing and linking (not timed). With two
drives, signing goes through the second and the links through the first, as behind a load
balancer. ONE_DRIVE=1 measures through one drive only.
"""
import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

PASSWORD = "bench password"


def start_drive(binary, env, data):
    process = subprocess.Popen(
        [binary, "--store", "s3", "--s3-endpoint", env["S3_ENDPOINT"], "--s3-bucket",
         env["S3_BUCKET"], "--s3-region", env["S3_REGION"], "--s3-path-style", "--listen",
         "127.0.0.1:0", "--data", data],
        env={**os.environ, **env, "VEZO_DRIVE_PASSWORD": PASSWORD},
        stderr=subprocess.PIPE, text=True)
    for line in process.stderr:
        if "serving " in line:
            url = line.split("serving ", 1)[1].split(" ", 1)[0]
            threading.Thread(target=lambda: [None for _ in process.stderr], daemon=True).start()
            return process, urllib.parse.urlsplit(url).port
    raise SystemExit("the drive did not start")


class Drive:
    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port)
        self.cookie = ""

    def call(self, method, path, body=None):
        headers = {"Cookie": self.cookie} if self.cookie else {}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        self.connection.request(method, path, body=body, headers=headers)
        answer = self.connection.getresponse()
        data = answer.read()
        if answer.status != 200:
            raise SystemExit(f"{method} {path}: {answer.status} {data[:200]!r}")
        return answer, json.loads(data)


def put_all(files):
    def put(start):
        for entry in files[start::8]:
            request = urllib.request.Request(entry["url"], data=b"x" * 4096, method="PUT",
                                             headers={"Content-Type": entry["contentType"]})
            urllib.request.urlopen(request).read()
    threads = [threading.Thread(target=put, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def run(drives, count, folder):
    first, second = drives[0], drives[-1]
    started = time.perf_counter()
    answer, _ = first.call("POST", "/api/login", {"password": PASSWORD})
    sign_in = time.perf_counter() - started
    cookie = answer.getheader("Set-Cookie").split(";", 1)[0]
    for drive in drives:
        drive.cookie = cookie
    files = [{"name": f"f{n:04}.txt", "contentType": "text/plain"} for n in range(count)]
    started = time.perf_counter()
    _, signed = second.call("POST", "/api/upload-urls", {"prefix": folder, "files": files})
    signing = time.perf_counter() - started
    put_all(signed["files"])
    # The drive closes a connection left idle a few seconds; the next request opens a new one.
    first.connection.close()
    started = time.perf_counter()
    for entry in sorted(signed["files"], key=lambda e: e["key"]):
        first.call("GET", "/api/link?days=1&key=" + urllib.parse.quote(entry["key"], safe=""))
    links = time.perf_counter() - started
    return sign_in, signing, links


def main():
    binary, env_file = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    env = dict(line.strip().split("=", 1) for line in open(env_file) if "=" in line)
    with tempfile.TemporaryDirectory() as work:
        processes = []
        try:
            ports = []
            for name in ("a", "b"):
                process, port = start_drive(binary, env, os.path.join(work, name))
                processes.append(process)
                ports.append(port)
            cases = [("one drive", ports[:1]), ("two drives", ports)]
            # A drive that keeps its sessions in its data folder serves alone.
            if os.environ.get("ONE_DRIVE"):
                cases = cases[:1]
            for label, chosen in cases:
                for number in range(runs):
                    drives = [Drive(port) for port in chosen]
                    folder = f"bench-{os.getpid()}-{label[:3]}-{number}/"
                    sign_in, signing, links = run(drives, count, folder)
                    print(f"{label}: sign-in {sign_in * 1000:.1f} ms, signing {count} files "
                          f"{signing:.3f} s, {count} links {links:.3f} s "
                          f"({links / count * 1000:.2f} ms each)")
        finally:
            for process in processes:
                process.terminate()
                process.wait()


if __name__ == "__main__":
    main()
