/*
 * Supplies the second-brain template's job schedule and its guide for agents, both as raw literals
 * that template_table.cpp maps to .nimbrel/jobs.yaml and AGENTS.md. The two describe the same
 * vault from different sides, so job names, folders and rules files have to agree between them and
 * with the paths in that table.
 */
#include "libs/vaultstore/template_texts.h"

namespace nimbrel::vaultstore::template_texts {

const std::string_view jobs_yaml = R"text(# Default jobs for a personal vault. Edit freely; nimbrel never rewrites this file.
# Times are UTC unless a trigger names a zone: add `tz: "America/Denver"` (any IANA name).
# The catalog (Wiki/index.md) and every subject page's Related list are rebuilt by code, not by
# a job: after each run that writes under Wiki/, and as the first step of the nightly lint.
jobs:
  - name: ingest
    trigger:
      event: "Sources/**"
    rules: ingest.md
    profile: main
    scope:
      read:
        - "Sources/**"
        - "Wiki/**"
        - "Templates/**"
      write:
        - "Wiki/sources/**"
        - "Wiki/entities/**"
        - "Wiki/concepts/**"
        - "Wiki/index.md"
        - "Wiki/log.md"
    maxTurns: 40
  - name: delegated
    trigger:
      cron: "*/30 * * * *"
    rules: delegated.md
    profile: main
    scope:
      read:
        - "**"
      write:
        - "Wiki/**"
        - "Deliverables/**"
  - name: brief-morning
    trigger:
      cron: "0 6 * * *"
    rules: brief.md
    profile: main
    scope:
      read:
        - "**"
      write:
        - "Daily/**"
  - name: lint
    trigger:
      cron: "0 23 * * *"
    rules: lint.md
    profile: fast
    scope:
      read:
        - "Wiki/**"
      write:
        - "Wiki/syntheses/Lint Report*.md"
)text";

// The quoted "%% RELATED BELOW" is the start of the last line of subject_md in template_table.cpp;
// if the two drift apart, an agent can no longer tell where its editing has to stop. The job list
// near the end repeats the names in jobs_yaml, so a job that is added or renamed there belongs
// here too.
const std::string_view agents_md = R"text(# This vault

This folder is a nimbrel vault: plain Markdown pages, calendars and contacts that nimbrel indexes,
syncs and works on with its jobs. Any agent working in this folder, nimbrel's own jobs or another
tool, follows the rules below.

## Layout

- `Home.md`: the front page, one link per subject page, and the deliverables.
- `Daily/`: one note per day, `Daily/YYYY-MM-DD.md`, made from `Templates/Daily.md`.
- `Sources/<Area>/`: raw material as it came in (articles, notes, transcripts, exports), by area.
- `Wiki/`: what the vault knows, grown from the sources: `Wiki/sources/` (one page per source),
  `Wiki/entities/`, `Wiki/concepts/`, `Wiki/syntheses/`, the catalog `Wiki/index.md` and the log
  `Wiki/log.md`.
- `Deliverables/<Subject>/`: one folder per subject, holding its subject page (made from
  `Templates/Subject.md`) and its work products.
- `Templates/`: the page templates for daily notes, wiki pages and subject pages.
- `Calendar/<calendar>/`: one folder per calendar, one `.ics` file per event.
- `Contacts/<book>/`: one folder per address book, one `.vcf` file per contact.
- `.nimbrel/`: the vault's settings: the jobs (`jobs.yaml`), the agents' rules (`agent/`), the
  vault's marker and the index.

## Rules

- Never write under `Sources/`: sources stay as they came in.
- Never edit `Wiki/index.md`: code rebuilds it.
- Never edit a subject page's Related list, below the line that starts with "%% RELATED BELOW":
  code rebuilds it nightly from tags. Edit above that line only.
- `Wiki/log.md` is append-only: add lines at its end, never change or remove one.
- Never edit `.nimbrel/vault.yaml` or `.nimbrel/index.db`.
- Never delete a file: move it to `.trash/` instead.
- Keep new pages in the formats of `Templates/`, and link pages with `[[Title]]`.

## Nimbrel's jobs

The jobs of `.nimbrel/jobs.yaml` (ingest, delegated, brief-morning and lint) run on the vault's
server and follow the rules files in `.nimbrel/agent/`. They need a configured model: until one is
set up they stay idle.
)text";

}  // namespace nimbrel::vaultstore::template_texts
