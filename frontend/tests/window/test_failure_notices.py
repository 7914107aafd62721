"""A failure's notice in the real window: one whose words say what to do (a mail link on a
computer with no mail program) shows them alone, without the code and the command's name that
a failure nothing else explains shows under it."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Device, WindowTest, main  # noqa: E402
from test_tasks import find_text  # noqa: E402


class NoMailProgram(Device):
    """A desktop whose application folders hold no program at all: no mail link can open."""

    def environment(self):
        env = super().environment()
        # The system's shared data (the types of files, icons, settings) without its programs.
        shared = self.home / "shared-without-programs"
        if not shared.exists():
            shared.mkdir()
            for entry in Path("/usr/share").iterdir():
                if entry.name != "applications":
                    (shared / entry.name).symlink_to(entry)
        env["XDG_DATA_DIRS"] = str(shared)
        return env


class FailureNotices(WindowTest):
    def test_a_mail_link_with_no_mail_program_says_so_alone(self):
        alpha = NoMailProgram(self.root, "alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        alpha.cmd("addressbook_create", {"vault": self.server.vault, "name": "Family"})
        card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:eve\r\nFN:Eve Mallory\r\nEMAIL:eve@example.org\r\nEND:VCARD\r\n"
        alpha.cmd("contacts_import", {"vault": self.server.vault, "book": "Family", "text": card})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("contacts")
        w.click(find_text(w, ".ct-row", "Eve Mallory"))
        w.click(find_text(w, ".ct-card dd a", "eve@example.org"))
        notice = find_text(w, ".toast[role=alert]", "no program on this computer is set up for mail links")
        w.screenshot("no-mail-program")
        self.assertIn("default applications", notice.text)
        self.assertEqual(notice.find_elements("css selector", ".toast-detail"), [])
        self.assertNotIn("open_external", notice.text)


if __name__ == "__main__":
    main()
