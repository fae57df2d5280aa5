#!/usr/bin/env python3
"""Example client for QRX-Streamer's TCP stream (standard library only).

Connects to the program's sample stream (default 127.0.0.1:8844), prints the
session description and events, and shows the live sample rate and the latest
values. With --record it also listens for the program's request connection
(default port 8944) and asks it to start a recording, and to stop it again
after --record seconds.

    python3 examples/qrx_client.py                       # watch the stream
    python3 examples/qrx_client.py --record 10 --name s1  # record 10 s into "s1"
"""
import argparse
import socket
import struct
import sys
import threading
import time

SYNC = b"@ABCD"
HEADER = struct.Struct(">5sBHI")  # sync, type, payload length, packet number

TYPE_EEG, TYPE_EVENT, TYPE_MESSAGE, TYPE_ACCEL = 1, 5, 6, 0x82
EVENTS = {1: "greeting", 2: "start", 3: "stop", 9: "channel map", 10: "mains and rate"}


def packets(sock):
    """Yields (type, number, payload) for every packet read from sock."""
    buffer = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return
        buffer += chunk
        while True:
            start = buffer.find(SYNC)
            if start < 0:
                buffer = buffer[-4:]
                break
            buffer = buffer[start:]
            if len(buffer) < HEADER.size:
                break
            _, ptype, length, number = HEADER.unpack_from(buffer)
            if len(buffer) < HEADER.size + length:
                break
            yield ptype, number, buffer[HEADER.size:HEADER.size + length]
            buffer = buffer[HEADER.size + length:]


def request(code, body=b""):
    payload = struct.pack(">II", code, 1) + body
    return HEADER.pack(SYNC, 5, len(payload), 1) + payload


def serve_requests(port, record_seconds, name):
    """Waits for the program to connect to us, then sends the recording requests."""
    with socket.create_server(("127.0.0.1", port)) as server:
        print(f"waiting for the program's request connection on port {port}")
        conn, _ = server.accept()
        with conn:
            if name:
                raw = name.encode("ascii")
                conn.sendall(request(15, struct.pack(">BH", 0, len(raw)) + raw))
            conn.sendall(request(16, struct.pack(">BI", 0, 0)))
            print(f"asked to start recording for {record_seconds} s")
            time.sleep(record_seconds)
            conn.sendall(request(3))
            print("asked to stop recording")
            time.sleep(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8844, help="the program's stream port (TCPIN)")
    parser.add_argument("--request-port", type=int, default=8944, help="our request port (TCPOUT)")
    parser.add_argument("--record", type=float, metavar="SECONDS", help="start a recording and stop it after SECONDS")
    parser.add_argument("--name", help="file name for the recording (a bare name)")
    parser.add_argument("--seconds", type=float, default=0, help="exit after this long (0: run until stopped)")
    args = parser.parse_args()

    if args.record:
        threading.Thread(target=serve_requests, args=(args.request_port, args.record, args.name),
                         daemon=True).start()

    sock = socket.create_connection((args.host, args.port))
    labels = []
    count, last_report, started = 0, time.monotonic(), time.monotonic()
    for ptype, number, payload in packets(sock):
        if ptype == TYPE_EVENT:
            code, _node = struct.unpack_from(">II", payload)
            text = ""
            if len(payload) >= 12:
                (length,) = struct.unpack_from(">I", payload, 8)
                text = payload[12:12 + length].decode("latin-1").rstrip()
            print(f"event {EVENTS.get(code, code)}: {text}")
            if code == 9:
                labels = text.split(",")
        elif ptype == TYPE_MESSAGE:
            print("message:", payload[9:].split(b"\0", 1)[0].decode("latin-1"))
        elif ptype == TYPE_EEG:
            count += 1
            now = time.monotonic()
            if now - last_report >= 1.0:
                t = struct.unpack_from(">f", payload, 0)[0]
                values = struct.unpack_from(">24f", payload, 11)
                trigger = struct.unpack_from(">f", payload, 107)[0]
                shown = ", ".join(f"{label}={value:.1f}" for label, value in zip(labels, values)
                                  if label not in ("-", "")) or ", ".join(f"{v:.1f}" for v in values[:8])
                print(f"{count / (now - last_report):6.1f} samples/s  t={t:8.3f}s  trigger={trigger:.0f}  {shown}")
                count, last_report = 0, now
        if args.seconds and time.monotonic() - started > args.seconds:
            break
    return 0


if __name__ == "__main__":
    sys.exit(main())
