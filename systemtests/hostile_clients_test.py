"""The installed live and media servers against hostile and heavy clients on the loopback
network, reached only from outside (TCP and HTTP): connections that send nothing or drip
their request, requests past any sane size, bad ranges and paths, viewers that read
nothing, and a crowd of silent connections. Meanwhile a good client is answered, every
bad request gets its error, and a tuner that a non-reader held comes free again.

The live server reads one request per connection within its receive limit; the media
server serves five connections at a time and lets a client that asks in before silent
ones."""
import os
import re
import socket
import time

from harness import Instance, check, main, poll

PRODUCT = r"SOFTWARE\VELMORA\pelorin\1.0"
SETTING = PRODUCT + r"\Setting"
PLAN = "Channel1=ＮＨＫ総合\nChannel3=ＮＨＫ教育\n"
CARDS = ["1500TV", "M111", "M775", "600TV USB"]
HWSIM = "".join("[Card%d]\nModel=%s\n%s" % (i, m, PLAN) for i, m in enumerate(CARDS))


def exchange(port, data, source="127.0.0.1", head_only=False, timeout=20):
    """What the server sends on one connection that sends data: the whole answer, or its
    head alone (a stream never ends by itself)."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    except OSError as e:
        return ("no connection: %s" % e).encode()
    out = b""
    try:
        if data:
            s.sendall(data)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
            if head_only and b"\r\n\r\n" in out:
                break
    except OSError:
        pass  # a reset after the answer (the rest of a huge request was not read)
    finally:
        s.close()
    return out


def status(answer):
    return answer.split(b"\r\n", 1)[0].decode("latin-1")


def crowd(port, count, source):
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        held.append(s)
    return held


def live_server(inst):
    inst.start("mrllive")

    live = poll(lambda: inst.dword("HKLM", SETTING, "LiveServerPort"), 60)
    check(live, "mrllive published no port")
    # Requests that do not stream: their status, whatever their shape.
    for name, data, expected in [
            ("a request line of 60 kB", b"GET /" + b"a" * 60000 + b" HTTP/1.1\r\n\r\n", "505"),
            ("bytes that are not text", b"\xff\xfe\x00\x81GET / HTTP/1.1\r\n\r\n", "501"),
            ("HTTP/1.0", b"GET /?ch=1 HTTP/1.0\r\n\r\n", "505"),
            ("nothing at all", b"", "501"),
            ("HEAD with numbers past 32 bits", b"HEAD /?ch=99999999999999999999&q=-1 HTTP/1.1\r\n\r\n", "200")]:
        answer = exchange(live, data, source="127.0.1.1")
        check(status(answer).startswith("HTTP/1.1 " + expected), "live, %s: %r" % (name, answer[:80]))
        print("live, %s: %s" % (name, status(answer)))
    # Three hundred silent connections: a good client is answered at once all the same.
    held = crowd(live, 300, "127.0.2.1")
    answer = exchange(live, b"HEAD /?ch=1&q=1 HTTP/1.1\r\n\r\n", source="127.0.1.2", timeout=3)
    check(status(answer) == "HTTP/1.1 200 OK", "live: with a crowd waiting, a HEAD got %r" % answer[:80])
    for s in held:
        s.close()
    # Every card that streams taken by a viewer that reads nothing: a fourth viewer is
    # refused, and has a tuner once the server has given up on one of them.
    viewers = []
    for i in range(3):
        s = socket.create_connection(("127.0.0.1", live), timeout=20, source_address=("127.0.3.%d" % (i + 1), 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(b"GET /?ch=1&q=1 HTTP/1.1\r\n\r\n")
        viewers.append(s)
    time.sleep(1)
    refused = exchange(live, b"GET /?ch=1&q=1 HTTP/1.1\r\n\r\n", source="127.0.4.1", head_only=True)
    check(status(refused).startswith("HTTP/1.1 503"), "live: a fourth viewer got %r" % refused[:80])

    def fourth():
        answer = exchange(live, b"GET /?ch=1&q=1 HTTP/1.1\r\n\r\n", source="127.0.4.1", head_only=True)
        return status(answer) == "HTTP/1.1 200 OK"

    check(poll(fourth, 45, step=1), "live: the viewers that read nothing kept every tuner")
    print("live: a tuner a non-reader held was free again")
    for s in viewers:
        s.close()


def media_server(inst):
    recording = inst.path("videos", "hostile.mpg")
    with open(recording, "wb") as f:
        f.write(bytes(range(256)) * 4000)  # 1,024,000 bytes
    inst.run("peldb", "sql", "INSERT INTO content_data (content_id, content_title, genre_no, station_code, "
             "created_date, duration, status_flag, play_times, thumbnail_uri, synopsis_short) VALUES "
             "(7, 'hostile', 1, 1, '2026-01-01 00:00:00', 60, 0, 0, '', '')")
    inst.run("peldb", "sql", "INSERT INTO file_data (content_id, file_uri, file_format, codec_video, video_width, "
             "video_height, video_bitrate, sample_frequency, file_index) VALUES "
             "(7, '%s', 'MPEG2', 'MPEG-2', 720, 480, 6000, 48000, 1)" % recording)
    inst.start("mrlmedia")

    def port():
        try:
            with open(inst.path("logs", "mrlmedia.log")) as f:
                m = re.search(r"web server on port (\d+)", f.read())
        except OSError:
            return None
        return int(m.group(1)) if m else None

    media = poll(port, 30)
    check(media, "mrlmedia told no port")

    def get(target, headers="", method="GET", body=b"", source="127.0.1.1", timeout=20):
        request = ("%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (method, target, headers)).encode("latin-1")
        return exchange(media, request + body, source=source, timeout=timeout)

    many = ",".join("0-1000000" for _ in range(200))
    for name, target, headers, expected, length in [
            ("the file", "/0/7-1_MPEG2", "", "200", 1024000),
            ("a reversed range", "/0/7-1_MPEG2", "Range: bytes=500-100\r\n", "416", None),
            ("a range past the end", "/0/7-1_MPEG2", "Range: bytes=2000000-\r\n", "416", None),
            ("a range past 64 bits", "/0/7-1_MPEG2", "Range: bytes=0-99999999999999999999\r\n", "416", None),
            ("two hundred overlapping ranges", "/0/7-1_MPEG2", "Range: bytes=%s\r\n" % many, "206", 1000001),
            ("a broken escape", "/0/%zz", "", "404", None),
            ("a path out of the folders", "/0/..%2F..%2Fetc%2Fpasswd", "", "404", None),
            ("a plain path out", "/../../etc/passwd", "", "404", None),
            ("an id past 64 bits", "/0/99999999999999999999999-1_MPEG2", "", "404", None),
            ("a header of 30 kB", "/", "X: " + "y" * 30000 + "\r\n", "400", None)]:
        answer = get(target, headers)
        check(status(answer).startswith("HTTP/1.1 " + expected), "media, %s: %r" % (name, answer[:100]))
        if length is not None:
            body = answer[answer.index(b"\r\n\r\n") + 4:]
            check(len(body) == length, "media, %s: %d bytes of body" % (name, len(body)))
        print("media, %s: %s" % (name, status(answer)))
    soap = 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"\r\nContent-Length: %d\r\n'
    for name, body, expected in [("a body that is not XML", b"not xml", b"<errorCode>501</errorCode>"),
                                 ("a body nested 100000 deep", b"<a>" * 100000 + b"</a>" * 100000,
                                  b"<errorCode>"),
                                 ("a body of 3 MB announced", None, b"HTTP/1.1 400")]:
        # The announced body past the limit is refused on the head (the answer comes before
        # the client has sent what the server would not read).
        length = 3000000 if body is None else len(body)
        answer = get("/ContentDirectory/control", soap % length, "POST", body or b"")
        check(expected in answer, "media, %s: %r" % (name, answer[:200]))
        print("media, %s: %s" % (name, status(answer)))
    # Two hundred silent connections of one host: a client that asks is answered all the same.
    held = crowd(media, 200, "127.0.2.1")
    time.sleep(0.5)
    answer = get("/", source="127.0.1.3", timeout=5)
    check(status(answer) == "HTTP/1.1 200 OK" and b"</root>" in answer,
          "media: with a crowd of silent connections, GET / got %r" % answer[:80])
    for s in held:
        s.close()
    # Access control on with an empty list: nobody gets anything.
    with open(inst.path("install", "Mirelle.ini"), "a") as f:
        f.write("\n[Security]\ncontrol=1\nallow=1\n")
    for target in ["/", "/0/7-1_MPEG2"]:
        answer = get(target)
        check(status(answer) == "HTTP/1.1 403 Forbidden" and answer.endswith(b"\r\n\r\n"),
              "media: a client outside the list got %r" % answer[:100])
    print("media: a client outside the access list got 403 and nothing else")


def test():
    with Instance("hostile_clients", hwsim=HWSIM) as inst:
        live_server(inst)
        media_server(inst)


main(test)
