"""The contacts screen in the real window: an address book made, a .vcf file imported by a
pick and again by a drop (the report shown each time), the list searched as the user types,
a card shown with its photo, edited as fields and saved to its file, and a contact deleted."""

import base64
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.remote.file_detector import UselessFileDetector  # noqa: E402
from test_tasks import find_text, page_cmd, page_text, texts_of  # noqa: E402


def png(width=4, height=4, rgb=(200, 60, 40)):
    """A small PNG, written by hand so the test needs no image library."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def vcf():
    photo = base64.b64encode(png()).decode()
    folded = "\r\n ".join([photo[i:i + 60] for i in range(0, len(photo), 60)])
    return (
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ana-lima\r\nFN:Ana Lima\r\nN:Lima;Ana;;;\r\n"
        "EMAIL;TYPE=work:ana@example.org\r\nTEL;TYPE=cell:+55 11 5555 0101\r\nORG:Lima & Filhos\r\n"
        f"PHOTO;ENCODING=b;TYPE=PNG:{folded}\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bruno-diaz\r\nFN:Bruno Díaz\r\nN:Díaz;Bruno;;;\r\n"
        "EMAIL:bruno@example.org\r\nNOTE:<b>not bold</b>\r\nEND:VCARD\r\n"
    )


# A file dropped on the screen, as the desktop hands it to the page (WebDriver has no way to
# drag a file in from outside the window).
DROP_FILE = """
const [text, name, target, done] = arguments;
const data = new DataTransfer();
data.items.add(new File([text], name, { type: 'text/vcard' }));
for (const type of ['dragenter', 'dragover', 'drop'])
  target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
done(true);
"""


class Contacts(WindowTest):
    def test_vcf_imported_searched_and_a_contact_edited(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        card_file = alpha.home / "friends.vcf"
        card_file.write_text(vcf(), newline="")
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("contacts")
        w.find(".ct-none")

        w.click(".ct-create")
        w.type("dialog[open] input[name='name']", "Friends")
        w.keys(Keys.ENTER)
        w.by_text(".ct-book[aria-current='true']", "Friends")

        # Picked in the file chooser.
        # The path goes to the program as typed: it runs on this machine, nothing is uploaded.
        w.driver.file_detector = UselessFileDetector()
        w.driver.execute_script("document.querySelector('.ct-file').hidden = false")
        w.find(".ct-file").send_keys(str(card_file))
        # Shown only for the driver to reach it; hidden again as the screen has it.
        w.driver.execute_script("document.querySelector('.ct-file').hidden = true")
        w.by_text("dialog[open] .ct-report li", "friends.vcf: 2 contacts imported.")
        w.screenshot("contacts-import-report")
        w.click_text("dialog[open] button", "Done")
        find_text(w, ".ct-row", "Ana Lima")
        find_text(w, ".ct-row", "Bruno Díaz")

        # Dropped again: both are already there.
        w.driver.execute_async_script(DROP_FILE, vcf(), "again.vcf", w.find(".ct-list"))
        w.by_text("dialog[open] .ct-report li", "again.vcf: 0 contacts imported, 2 skipped (already in the book).")
        w.click_text("dialog[open] button", "Done")

        # Searched as the user types.
        w.click(".ct-search")
        w.keys("brun")
        w.wait(lambda: texts_of(w, ".ct-row .ct-row-name") == ["Bruno Díaz"], "the list narrowed to Bruno")
        w.keys(Keys.ARROW_DOWN, Keys.ENTER)
        w.by_text(".ct-card .ct-name", "Bruno Díaz")
        # Outside text stays text.
        w.by_text(".ct-card .ct-note", "<b>not bold</b>")
        self.assertEqual(w.driver.find_elements(By.CSS_SELECTOR, ".ct-card .ct-note b"), [])
        w.find(".ct-search").send_keys(Keys.BACKSPACE * len("brun"))
        w.click(find_text(w, ".ct-row", "Ana Lima"))
        w.by_text(".ct-card .ct-name", "Ana Lima")
        photo = w.wait(lambda: w.visible(".ct-card-head img.ct-photo"), "the card's photo")
        self.assertTrue(photo.get_attribute("src").startswith("data:image/png;base64,"))
        self.assertTrue(w.driver.execute_script("return arguments[0].naturalWidth", photo) == 4)
        w.screenshot("contacts-card")

        # Edited as fields.
        w.click(".ct-edit")
        phones = w.find("dialog[open] textarea[name='phones']")
        w.type(phones, "+55 11 5555 0199")
        emails = w.find("dialog[open] textarea[name='emails']")
        emails.send_keys(Keys.END, Keys.ENTER, "ana.lima@example.net")
        w.type("dialog[open] input[name='categories']", "Family, Climbing")
        w.screenshot("contacts-edit")
        w.click_text("dialog[open] button", "Save")
        w.by_text(".ct-card dd", "+55 11 5555 0199")
        w.wait(lambda: texts_of(w, ".ct-card dd a") == ["ana@example.org", "ana.lima@example.net"], "both addresses")
        w.by_text(".ct-card dd", "Family, Climbing")
        row = next(c for c in page_cmd(w, "contacts_list", {"q": "Ana"}) if c["fn"] == "Ana Lima")
        saved = page_text(w, vault, row["path"])
        self.assertIn("5555 0199", saved)
        self.assertNotIn("5555 0101", saved)
        self.assertIn("ana.lima@example.net", saved)
        self.assertIn("ana@example.org", saved)
        # The photo stays with the card.
        self.assertTrue(w.wait(lambda: w.visible(".ct-card-head img.ct-photo"), "the photo after the edit"))
        w.screenshot("contacts-edited")

        # Deleted.
        w.click(find_text(w, ".ct-row", "Bruno Díaz"))
        w.click(".ct-delete")
        w.click_text("dialog[open] button", "Delete")
        w.wait(lambda: not any("Bruno" in t for t in texts_of(w, ".ct-row")), "Bruno gone")
        self.assertEqual([c["fn"] for c in page_cmd(w, "contacts_list", {})], ["Ana Lima"])
        self.assertEqual(w.errors(), [])

    def test_an_edit_keeps_the_types_and_parts_it_did_not_touch(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        book = alpha.cmd("addressbook_create", {"vault": vault, "name": "Work"})
        card = ("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann-1\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
                "TEL;TYPE=cell:+1 555 0100\r\nEMAIL;TYPE=work:ann@work.example\r\nORG:Acme;Sales\r\n"
                "NOTE:kept as it was\r\nEND:VCARD\r\n")
        path = f"Contacts/{book['id']}/ann.vcf"
        alpha.cmd("fs_write", {"vault": vault, "path": path, "text": card})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("contacts")
        w.click(find_text(w, ".ct-row", "Ann Lee"))
        w.by_text(".ct-card .ct-name", "Ann Lee")

        # A second phone, and the organisation's name changed where the form shows it.
        w.click(".ct-edit")
        w.find("dialog[open] textarea[name='phones']").send_keys(Keys.END, Keys.ENTER, "+1 555 0142")
        self.assertEqual(w.find("dialog[open] input[name='org']").get_attribute("value"), "Acme, Sales")
        org = w.find("dialog[open] input[name='org']")
        org.click()
        org.send_keys(Keys.HOME, Keys.ARROW_RIGHT * 4, " Corp")
        w.wait(lambda: org.get_attribute("value") == "Acme Corp, Sales", "the name typed")
        w.screenshot("contact-edit-kept-types")
        w.click_text("dialog[open] button", "Save")
        w.by_text(".ct-card dd", "+1 555 0142")
        saved = page_text(w, vault, path)
        for line in ("TEL;TYPE=cell:+1 555 0100\r\n", "TEL:+1 555 0142\r\n", "ORG:Acme Corp;Sales\r\n",
                     "EMAIL;TYPE=work:ann@work.example\r\n", "NOTE:kept as it was\r\n", "FN:Ann Lee\r\n"):
            self.assertIn(line, saved)
        self.assertEqual(w.errors(), [])

    def test_a_first_contact_offers_its_address_book_and_mails_the_address_alone(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        # The device's mail program: a desktop entry that writes down the link it is handed.
        handed = alpha.home / "mail-link.txt"
        apps = alpha.home / "xdg-data" / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "test-mail.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test mail\nMimeType=x-scheme-handler/mailto;\n"
            f"Exec=sh -c 'printf %%s \"$1\" > {handed}' sh %u\n")
        config = alpha.home / "xdg-config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text("[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n")
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("contacts")
        w.find(".ct-none")

        # No book yet: "New contact" asks for one first, then goes on to the contact.
        w.click(".ct-new")
        w.by_text("dialog[open] .ct-lead", "there is none yet")
        w.screenshot("contacts-book-offered")
        w.type("dialog[open] input[name='name']", "Family")
        w.keys(Keys.ENTER)
        w.by_text("dialog[open] .hint", "In Family")
        w.type("dialog[open] input[name='fn']", "Eve Mallory")
        w.type("dialog[open] textarea[name='emails']", "eve@example.org?attach=/etc/passwd")
        w.keys(Keys.ENTER)
        w.type("dialog[open] textarea[name='emails']", "eve@example.org", clear=False)
        w.click_text("dialog[open] button", "Save")
        w.by_text(".ct-card .ct-name", "Eve Mallory")
        w.by_text(".ct-book[aria-current='true']", "Family")
        self.assertEqual(w.visible("dialog[open]"), None)

        # An address that holds a header is part of the address, which then is no address: the
        # mail program is handed nothing and the user is told.
        w.click(w.by_text(".ct-card dd a", "eve@example.org?attach=/etc/passwd"))
        w.wait(lambda: any("mail link is not valid" in e for e in w.errors()), "the refused mail link said")
        self.assertFalse(handed.exists())
        w.keys(Keys.ESCAPE)
        w.wait(lambda: not w.errors(), "the notice closed")
        # A plain address reaches the mail program as it is.
        plain = [a for a in w.driver.find_elements(By.CSS_SELECTOR, ".ct-card dd a") if a.text == "eve@example.org"]
        self.assertEqual(len(plain), 1, [a.text for a in w.driver.find_elements(By.CSS_SELECTOR, ".ct-card dd a")])
        w.click(plain[0])
        w.wait(lambda: handed.exists() and handed.read_text(), "the link handed to the mail program")
        self.assertEqual(handed.read_text(), "mailto:eve@example.org")
        self.assertEqual(w.errors(), [])

    def test_long_list_drawn_a_window_at_a_time_and_walked_by_keys(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        alpha.cmd("addressbook_create", {"vault": vault, "name": "Many"})
        cards = "".join(f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:m-{i:04d}\r\nFN:Person {i:04d}\r\n"
                        f"EMAIL:p{i}@example.org\r\nEND:VCARD\r\n" for i in range(1000))
        self.assertEqual(alpha.cmd("contacts_import", {"vault": vault, "book": "Many", "text": cards})["imported"], 1000)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("contacts")
        w.wait(lambda: w.text_of(".ct-count") == "1000 contacts", "every contact counted")
        drawn = lambda: w.driver.execute_script("return document.querySelectorAll('.ct-row').length")
        self.assertLess(drawn(), 100)

        # From the search box down the list by keys, and to its end: the rows come as needed.
        search = w.find(".ct-search")
        search.click()
        w.keys(Keys.ARROW_DOWN)
        w.wait(lambda: w.driver.execute_script("return document.activeElement.dataset.index") == "0", "the first row focused")
        w.keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN)
        w.wait(lambda: w.driver.execute_script("return document.activeElement.dataset.index") == "2", "the third row focused")
        w.keys(Keys.END)
        w.wait(lambda: w.driver.execute_script("return document.activeElement.dataset.index") == "999", "the last row focused")
        self.assertLess(drawn(), 100)
        self.assertEqual(w.driver.execute_script("return document.activeElement.getAttribute('aria-posinset')"), "1000")
        w.keys(Keys.ENTER)
        w.wait(lambda: w.text_of(".ct-card .ct-name") == "Person 0999", "the last contact's card")
        w.screenshot("contacts-long-list-end")

        # Searched as typed: the list narrows to what the text finds.
        w.type(search, "person 012")
        found = ["Person 0012"] + [f"Person 012{d}" for d in range(10)]
        w.wait(lambda: texts_of(w, ".ct-row .ct-row-name") == found, "the eleven found")
        self.assertEqual(w.text_of(".ct-count"), "11 contacts")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
