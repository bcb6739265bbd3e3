"""An aiosmtpd handler for the mail tests: every command goes to the file
named by SMTP_RECORD, and SMTP_HELO_REPLY (when set) answers HELO."""
import os


class Recorder:
    def _log(self, line):
        with open(os.environ["SMTP_RECORD"], "a", encoding="utf-8", newline="") as f:
            f.write(line + "\n")

    async def handle_HELO(self, server, session, envelope, hostname):
        self._log("HELO " + hostname)
        reply = os.environ.get("SMTP_HELO_REPLY")
        if reply:
            return reply
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self._log("MAIL " + address)
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self._log("RCPT " + address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self._log("DATA")
        with open(os.environ["SMTP_RECORD"] + ".data", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        return "250 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        self._log("QUIT")
        return "221 Bye"
