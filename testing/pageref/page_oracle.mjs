// The outside reference of the page copies: @mozilla/readability on Debian's jsdom finds the
// article, Debian's turndown converts it with the settings the capture uses.
//   node page_oracle.mjs LIST  →  one JSON array on stdout, an entry per line "FILE<TAB>URL" of
//   LIST: {"title","text","content","markdown"}, or null where no article is found
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { Readability } from "@mozilla/readability";

const require = createRequire(import.meta.url);
const { JSDOM } = require("/usr/share/nodejs/jsdom");
const TurndownService = require("/usr/share/nodejs/turndown");

const out = [];
for (const line of readFileSync(process.argv[2], "utf8").split("\n")) {
  if (!line) continue;
  const [file, url] = line.split("\t");
  const dom = new JSDOM(readFileSync(file, "utf8"), { url });
  const article = new Readability(dom.window.document).parse();
  if (!article) {
    out.push(null);
    continue;
  }
  const turndown = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced" });
  const markdown = turndown.turndown(article.content);
  out.push({ title: article.title, text: article.textContent, content: article.content, markdown });
}
process.stdout.write(JSON.stringify(out));
