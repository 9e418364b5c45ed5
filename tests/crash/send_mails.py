#!/usr/bin/env python3
"""Sends COUNT small mails to the SMTP port PORT on 127.0.0.1 over as few connections as it
can, as a busy application would: a connection the server drops (a restart) is opened again
and the mail it was sending is sent again. Gives up after SECONDS. Prints the subjects of
the mails the server accepted, one a line, then "accepted N"."""
import smtplib
import sys
import time
from email.message import EmailMessage

port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
deadline = time.monotonic() + seconds
accepted = 0
client = None
i = 0
while i < count and time.monotonic() < deadline:
    try:
        if client is None:
            client = smtplib.SMTP("127.0.0.1", port, timeout=10)
        message = EmailMessage()
        message["From"] = "Stress <stress@x.test>"
        message["To"] = "dev@x.test"
        message["Subject"] = "stress-%d" % i
        message.set_content("body %d\n" % i)
        client.send_message(message)
        print(message["Subject"], flush=True)
        accepted += 1
        i += 1
    except (OSError, smtplib.SMTPException):
        # Refused, dropped or answered 4xx while the catcher restarts: the same mail again.
        if client is not None:
            try:
                client.close()
            except Exception:
                pass
        client = None
        time.sleep(0.2)
if client is not None:
    try:
        client.quit()
    except Exception:
        pass
print("accepted %d" % accepted, flush=True)
sys.exit(0 if accepted == count else 1)
