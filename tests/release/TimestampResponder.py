#!/usr/bin/env python3
"""An RFC 3161 time-stamp authority on 127.0.0.1 for tests and trial releases.

    TimestampResponder.py PORT_FILE TSA_CONFIG [OPENSSL_TS_REPLY_OPTION]...

Listens on a free port that the system picks, writes the port to PORT_FILE
once it accepts connections, and answers every POSTed time-stamp query with
the reply of `openssl ts -reply -config TSA_CONFIG OPTION...` (an openssl
configuration with a [tsa] section that names the signing certificate and
key; an option such as `-passin file:PASSWORD_FILE` for the key's
password). Runs until it is ended.
"""
import http.server
import os
import subprocess
import sys
import tempfile


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as folder:
            query_file = os.path.join(folder, "query.tsq")
            reply_file = os.path.join(folder, "reply.tsr")
            with open(query_file, "wb") as file:
                file.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", self.server.config, *self.server.options,
                                   "-queryfile", query_file, "-out", reply_file], capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply_file, "rb") as file:
                reply = file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def main():
    port_file, config, *options = sys.argv[1:]
    server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
    server.config = os.path.abspath(config)
    server.options = options
    # Written whole under another name first, so that a reader never sees half a number.
    with open(port_file + ".part", "w") as file:
        file.write(f"{server.server_address[1]}\n")
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
