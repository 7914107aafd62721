#!/usr/bin/env python3
"""Makes a Radicale storage folder with Debian's radicale itself: one user's calendar with two
events and an address book with two cards, sent over CalDAV and CardDAV.

    radicale_storage.py FOLDER   (FOLDER/collection-root/ada/... afterwards)"""
import http.client
import os
import socket
import subprocess
import sys
import time

folder = sys.argv[1]
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
server = subprocess.Popen(["/usr/bin/radicale", "-C", "--server-hosts", f"127.0.0.1:{port}",
                           "--storage-filesystem-folder", folder, "--auth-type", "none",
                           "--logging-level", "warning"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)

    def send(method, path, body="", content_type="text/xml"):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request(method, path, body.encode(), {"Content-Type": content_type,
                                                          "Authorization": "Basic YWRhOng="})  # ada:x
        answer = connection.getresponse()
        answer.read()
        if answer.status >= 300:
            sys.exit(f"{method} {path}: {answer.status}")

    send("MKCALENDAR", "/ada/work/", """<?xml version="1.0"?>
<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:I="http://apple.com/ns/ical/">
 <D:set><D:prop><D:displayname>Work</D:displayname><I:calendar-color>#3d6fb4</I:calendar-color></D:prop></D:set>
</C:mkcalendar>""")
    for uid, start in (("standup", "20240501T080000Z"), ("review", "20240502T140000Z")):
        send("PUT", f"/ada/work/{uid}.ics", f"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
             f"UID:{uid}\r\nDTSTAMP:20240401T000000Z\r\nDTSTART:{start}\r\nDURATION:PT30M\r\nSUMMARY:{uid}\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n", "text/calendar")
    send("MKCOL", "/ada/people/", """<?xml version="1.0"?>
<D:mkcol xmlns:D="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
 <D:set><D:prop><D:resourcetype><D:collection/><CR:addressbook/></D:resourcetype>
 <D:displayname>People</D:displayname></D:prop></D:set>
</D:mkcol>""")
    for uid, name in (("grace", "Grace Hopper"), ("alan", "Alan Turing")):
        send("PUT", f"/ada/people/{uid}.vcf", f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:{uid}\r\nFN:{name}\r\n"
             f"N:{name.split()[1]};{name.split()[0]};;;\r\nEND:VCARD\r\n", "text/vcard")
finally:
    # radicale now and then lets a SIGTERM pass and goes on serving (seen on a loaded machine):
    # it is not waited for ever.
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()
