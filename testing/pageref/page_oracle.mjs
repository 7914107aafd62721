// The outside reference of the page copies: @mozilla/readability on Debian's jsdom finds the
// article, Debian's turndown converts it with the settings the capture uses.
//   node page_oracle.mjs PAGE.html URL  →  {"title","text","content","markdown"} on stdout
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { Readability } from "@mozilla/readability";

const require = createRequire(import.meta.url);
const { JSDOM } = require("/usr/share/nodejs/jsdom");
const TurndownService = require("/usr/share/nodejs/turndown");

const [file, url] = process.argv.slice(2);
const html = readFileSync(file, "utf8");
const dom = new JSDOM(html, { url });
const article = new Readability(dom.window.document).parse();
if (!article) {
  process.stdout.write(JSON.stringify(null));
} else {
  const turndown = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced" });
  const markdown = turndown.turndown(article.content);
  process.stdout.write(JSON.stringify({ title: article.title, text: article.textContent, content: article.content, markdown }));
}
