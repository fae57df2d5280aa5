#!/usr/bin/env python3
"""A stimulus program's LSL marker stream, in Python 3's standard library only.

Publishes the marker stream "Stimulus" (type Markers, one string channel) the way every LSL
outlet does, and sends one marker per stimulus, stamped with the time the stimulus was shown
(time.monotonic(), the clock LSL uses on Linux). QRX-Streamer started with --lsl-markers (or the
"LSL Markers" box) finds it and records each marker as an event at the sample of its time.

    python3 examples/lsl_stimulus.py                          # 20 markers "1" and "2", 1 s apart
    python3 examples/lsl_stimulus.py --count 60 --every 0.5 --texts left right
"""
import argparse
import socket
import struct
import threading
import time
import uuid

PORTS = range(16572, 16604)  # where LSL outlets listen; resolvers ask each of them
PATTERN_TIME = 123456.789


def bind_first_free(kind):
    s = socket.socket(socket.AF_INET, kind)
    for port in PORTS:
        try:
            s.bind(("127.0.0.1", port))
            return s
        except OSError:
            continue
    s.bind(("127.0.0.1", 0))
    return s


def sample(text, stamp):
    data = text.encode()[:255]
    return b"\x02" + struct.pack("<d", stamp) + bytes([1, len(data)]) + data


class MarkerOutlet:
    def __init__(self, name, source_id):
        self.uid = str(uuid.uuid4())
        self.udp = bind_first_free(socket.SOCK_DGRAM)
        self.tcp = bind_first_free(socket.SOCK_STREAM)
        self.tcp.listen(8)
        self.info = (
            '<?xml version="1.0"?><info><name>%s</name><type>Markers</type><channel_count>1</channel_count>'
            "<channel_format>string</channel_format><source_id>%s</source_id>"
            "<nominal_srate>0.000000000000000</nominal_srate><version>1.100000000000000</version>"
            "<created_at>%.6f</created_at><uid>%s</uid><session_id>default</session_id>"
            "<hostname>%s</hostname><v4address></v4address><v4data_port>%d</v4data_port>"
            "<v4service_port>%d</v4service_port><v6address></v6address><v6data_port>0</v6data_port>"
            "<v6service_port>0</v6service_port><desc /></info>"
            % (name, source_id, time.monotonic(), self.uid, socket.gethostname(),
               self.tcp.getsockname()[1], self.udp.getsockname()[1])).encode()
        self.feeds = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve_udp, daemon=True).start()
        threading.Thread(target=self.serve_tcp, daemon=True).start()

    def serve_udp(self):
        while True:
            data, peer = self.udp.recvfrom(4096)
            t1 = time.monotonic()
            lines = data.decode(errors="replace").split("\r\n")
            if lines[0] == "LSL:shortinfo" and len(lines) >= 3:  # a resolve query
                query = lines[1]
                port, query_id = lines[2].split()
                if not query or "Markers" in query or self.uid in query:
                    self.udp.sendto(query_id.encode() + b"\r\n" + self.info, (peer[0], int(port)))
            elif lines[0] == "LSL:timedata" and len(lines) >= 2:  # a time probe
                wave, t0 = lines[1].split()
                reply = " %s %s %.16g %.16g" % (wave, t0, t1, time.monotonic())
                self.udp.sendto(reply.encode(), peer)

    def serve_tcp(self):
        while True:
            conn, _ = self.tcp.accept()
            request = b""
            while b"\r\n\r\n" not in request and len(request) < 16384:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                request += chunk
            if not request.startswith(("LSL:streamfeed/110 " + self.uid).encode()):
                conn.close()
                continue
            conn.sendall(("LSL/110 200 OK\r\nUID: %s\r\nByte-Order: 1234\r\nSuppress-Subnormals: 0\r\n"
                          "Data-Protocol-Version: 110\r\n\r\n" % self.uid).encode())
            conn.sendall(sample("10", PATTERN_TIME) * 2)  # the two test patterns
            with self.lock:
                self.feeds.append(conn)

    def push(self, text, stamp):
        with self.lock:
            for conn in list(self.feeds):
                try:
                    conn.sendall(sample(text, stamp))
                except OSError:
                    self.feeds.remove(conn)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--every", type=float, default=1.0, help="seconds between stimuli")
    parser.add_argument("--texts", nargs="+", default=["1", "2"], help="marker texts, in turn")
    args = parser.parse_args()
    outlet = MarkerOutlet("Stimulus", "lsl-stimulus-example")
    print("Marker stream \"Stimulus\" published; waiting for QRX-Streamer to open it ...")
    while not outlet.feeds:
        time.sleep(0.1)
    start = time.monotonic() + 1.0
    for i in range(args.count):
        onset = start + i * args.every
        time.sleep(max(0.0, onset - time.monotonic()))
        # ... show the stimulus here; the marker carries its onset, however late it is sent.
        text = args.texts[i % len(args.texts)]
        outlet.push(text, onset)
        print("%.3f %s" % (onset, text))


if __name__ == "__main__":
    main()
