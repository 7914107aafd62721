"""A vault of 100,000 pages for the window benchmarks at scale, written the same way each time.

The shape: 1,000 folders of 100 pages each, about 4.6 KB a page (some 460 MB in all), three
wiki links a page by name to pages spread over the vault (about 300,000 links), one page
("Hub Page") linked from 2,006 others, an open task on almost every page, and one page of
1 MiB. `write_large_vault(folder)` writes it and answers what it wrote.
"""

from pathlib import Path

PAGES = 100_000
FOLDERS = 1_000
HUB = "Hub Page"
HUB_LINKERS = 2_006
BIG_PAGE = "Big page.md"

# Filler that reads like prose, so that the CommonMark reading of a page does real work.
SENTENCES = [
    "The review moved to Thursday, after the numbers from the second quarter came in.",
    "Keep the draft short: one page for the summary, the rest in the appendix.",
    "A *small* change to the **plan**, with `code` and a [reference](https://example.org/).",
    "Ask about the budget before the meeting; nobody has the figures yet.",
    "Notes from the call: the supplier can deliver in March, at the earliest.",
    "Read the chapter again and write down what still makes no sense.",
]


def page_path(i):
    return f"f{i // (PAGES // FOLDERS):03d}/note {i}.md"


def page_name(i):
    return f"note {i}"


def page_text(i):
    targets = [(i * 7919 + 1) % PAGES, (i * 104729 + 17) % PAGES, (i * 15485863 + 101) % PAGES]
    links = [f"[[{page_name(t)}]]" for t in targets if t != i]
    lines = [f"# Note {i}", "", f"Written for area {i % 37}, linking {', '.join(links)}."]
    if i % (PAGES // HUB_LINKERS) == 0 and i // (PAGES // HUB_LINKERS) < HUB_LINKERS:
        lines.append(f"See also [[{HUB}]] for the overview.")
    lines.append("")
    for p in range(7):
        lines.append(" ".join(SENTENCES[(i + p + k) % len(SENTENCES)] for k in range(p % 3 + 8)))
        lines.append("")
    if i % 20 != 0:
        lines.append(f"- [ ] follow up on note {i} #area{i % 37}")
    return "\n".join(lines) + "\n"


def write_large_vault(folder, pages=PAGES):
    """Writes the vault under `folder`; answers the page paths, the hub's and the big page's."""
    root = Path(folder)
    paths = []
    for i in range(pages):
        path = page_path(i)
        if i % (PAGES // FOLDERS) == 0:
            (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(page_text(i))
        paths.append(path)
    (root / f"{HUB}.md").write_text(f"# {HUB}\n\nWhere every area starts.\n")
    paths.append(f"{HUB}.md")
    line = "A long line of the big page, kept for the tests of a page of a mebibyte. " * 4 + "\n"
    (root / BIG_PAGE).write_text("# Big page\n\n" + line * ((1 << 20) // len(line)))
    paths.append(BIG_PAGE)
    return paths
