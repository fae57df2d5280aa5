#!/usr/bin/env python3
"""Example Lab Streaming Layer client for QRX-Streamer (Python 3 standard library only).

Speaks the LSL network protocol directly, so it needs no liblsl: it resolves a stream by
name over UDP, reads its full description (channel labels, units, headset) over TCP, estimates
the clock offset with the time service, opens the protocol 1.10 stream feed, checks the test
patterns and prints samples.

    python3 examples/lsl_client.py                                  # the EEG stream, 10 samples
    python3 examples/lsl_client.py --name "QRX-Streamer Markers"   # the markers, as they come
    python3 examples/lsl_client.py --samples 600 --quiet            # count a second at 600 S/s

Start QRX-Streamer with LSL on (check box "LSL", or --lsl) first. By default the client asks
127.0.0.1 only; --host names the computer the program runs on (that computer must allow others).
"""
import argparse
import random
import socket
import struct
import sys
import time
import xml.etree.ElementTree as ET

DISCOVERY_PORT = 16571
SERVICE_PORTS = range(16572, 16604)
TEST_TIME = 123456.789


def resolve(host, name, port, timeout):
    """Sends a resolve query to the shared discovery port and to every service port; returns
    (address, info element) of the first answer."""
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("", 0))
    receiver.settimeout(0.2)
    query_id = str(random.getrandbits(63))
    query = "session_id='default' and name='%s'" % name
    datagram = ("LSL:shortinfo\r\n%s\r\n%d %s\r\n" % (query, receiver.getsockname()[1], query_id)).encode()
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sender.sendto(datagram, (host, port))
        for service in SERVICE_PORTS:
            sender.sendto(datagram, (host, service))
        try:
            while True:
                reply, (address, _) = receiver.recvfrom(65536)
                head, _, body = reply.partition(b"\n")
                if head.strip().decode() == query_id:
                    info = ET.fromstring(body)
                    return (info.findtext("v4address") or address), info
        except socket.timeout:
            pass
    return None, None


def tcp_request(address, port, request):
    """Sends a request and reads the answer until the outlet closes the connection."""
    with socket.create_connection((address, port), timeout=5) as s:
        s.sendall(request)
        parts = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b"".join(parts)
            parts.append(chunk)


def time_correction(address, service_port, probes=8):
    """Seconds to add to the outlet's timestamps to put them on this computer's clock."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    best = None
    for wave in range(probes):
        t0 = time.monotonic()
        s.sendto(("LSL:timedata\r\n%d %.16g\r\n" % (wave, t0)).encode(), (address, service_port))
        try:
            reply = s.recv(1024).decode().split()
        except socket.timeout:
            continue
        t3 = time.monotonic()
        if len(reply) != 4 or int(reply[0]) != wave:
            continue
        t1, t2 = float(reply[2]), float(reply[3])
        rtt = (t3 - t0) - (t2 - t1)
        offset = ((t1 - t0) + (t2 - t3)) / 2
        if best is None or rtt < best[0]:
            best = (rtt, -offset)
        time.sleep(0.064)
    return None if best is None else best[1]


class Feed:
    """The stream feed, protocol 1.10: status and headers, the test patterns, then samples."""

    def __init__(self, address, port, info):
        self.channels = int(info.findtext("channel_count"))
        self.strings = info.findtext("channel_format") == "string"
        if not self.strings and info.findtext("channel_format") != "float32":
            raise SystemExit("this example reads float32 and string streams only")
        self.sock = socket.create_connection((address, port), timeout=10)
        self.buffer = b""
        uid = info.findtext("uid")
        request = ("LSL:streamfeed/110 %s\r\nNative-Byte-Order: 1234\r\nEndian-Performance: 0\r\n"
                   "Has-IEEE754-Floats: 1\r\nSupports-Subnormals: %d\r\nValue-Size: %d\r\n"
                   "Data-Protocol-Version: 110\r\nMax-Buffer-Length: 36000\r\nMax-Chunk-Length: 0\r\n"
                   "Hostname: %s\r\nSource-Id: %s\r\nSession-Id: default\r\n\r\n"
                   % (uid, 0 if self.strings else 1, 32 if self.strings else 4, socket.gethostname(),
                      info.findtext("source_id")))
        self.sock.sendall(request.encode())
        header = self._until(b"\r\n\r\n")
        lines = header.decode("latin-1").split("\r\n")
        if not lines[0].startswith("LSL/110 200"):
            raise SystemExit("the outlet refused the feed: " + lines[0])
        fields = dict(line.lower().split(":", 1) for line in lines[1:] if ":" in line)
        fields = {k.strip(): v.strip() for k, v in fields.items()}
        self.little = fields.get("byte-order", "1234") != "4321"
        for pattern in (4, 2):
            stamp, values = self.sample()
            expected = [str((k + 10) * (1 if k % 2 == 0 else -1)) for k in range(self.channels)] if self.strings \
                else [float((k + pattern) * (1 if k % 2 == 0 else -1)) for k in range(self.channels)]
            if stamp != TEST_TIME or values != expected:
                raise SystemExit("test pattern mismatch")
        self.last = 0.0

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the outlet closed the stream")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the outlet closed the stream")
            self.buffer += chunk
        data, _, self.buffer = self.buffer.partition(marker)
        return data

    def sample(self):
        order = "<" if self.little else ">"
        tag = self._read(1)[0]
        if tag == 2:
            self.last = struct.unpack(order + "d", self._read(8))[0]
        elif tag != 1:
            raise SystemExit("stream out of step (tag %d)" % tag)
        if self.strings:
            values = []
            for _ in range(self.channels):
                width = self._read(1)[0]
                length = int.from_bytes(self._read(width), "little" if self.little else "big")
                values.append(self._read(length).decode("utf-8", "replace"))
        else:
            values = list(struct.unpack(order + "%df" % self.channels, self._read(4 * self.channels)))
        return self.last, values


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--name", default="QRX-Streamer EEG", help="stream name to resolve")
    parser.add_argument("--host", default="127.0.0.1", help="computer to ask (default: this one)")
    parser.add_argument("--port", type=int, default=DISCOVERY_PORT, help="discovery port (default 16571)")
    parser.add_argument("--samples", type=int, default=10, help="samples to read, 0 = until stopped")
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds to look for the stream")
    parser.add_argument("--quiet", action="store_true", help="print only the summary")
    args = parser.parse_args()

    address, info = resolve(args.host, args.name, args.port, args.timeout)
    if info is None:
        sys.exit("no stream named '%s' found on %s" % (args.name, args.host))
    data_port = int(info.findtext("v4data_port"))
    print("stream: %s (%s), type %s, %s x %s at %s Hz, source %s" % (
        info.findtext("name"), info.findtext("hostname"), info.findtext("type"), info.findtext("channel_count"),
        info.findtext("channel_format"), float(info.findtext("nominal_srate")), info.findtext("source_id")))

    full = ET.fromstring(tcp_request(address, data_port, b"LSL:fullinfo\r\n"))
    labels = [c.findtext("label") for c in full.findall("desc/channels/channel")]
    units = sorted({c.findtext("unit") or "" for c in full.findall("desc/channels/channel")})
    print("labels: %s (%s)" % (" ".join(labels), ", ".join(u for u in units if u) or "no unit"))
    model = full.findtext("desc/acquisition/model")
    if model:
        print("headset: %s, serial %s" % (model, full.findtext("desc/acquisition/serial_number")))

    correction = time_correction(address, int(info.findtext("v4service_port")))
    if correction is not None:
        print("time correction: %.3f ms" % (correction * 1000))

    feed = Feed(address, data_port, full)
    count, first, stamp = 0, None, None
    try:
        while args.samples == 0 or count < args.samples:
            stamp, values = feed.sample()
            first = stamp if first is None else first
            count += 1
            if not args.quiet:
                shown = values if feed.strings else ["%.2f" % v for v in values[:8]]
                print("%.6f %s" % (stamp, " ".join(shown)))
    except (EOFError, KeyboardInterrupt) as why:
        print(why)
    span = (stamp - first) if count > 1 else 0.0
    rate = (count - 1) / span if span > 0 else 0.0
    print("received %d samples%s" % (count, ", %.1f per second of stream time" % rate if rate else ""))


if __name__ == "__main__":
    main()
