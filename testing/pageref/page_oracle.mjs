// The outside reference of the page copies: @mozilla/readability on Debian's jsdom finds the
// article, Debian's turndown converts it with the settings the capture uses.
//   node page_oracle.mjs LIST  →  one JSON array on stdout, an entry per line "FILE<TAB>URL" of
//   LIST: {"title","text","content","markdown"}, or null where no article is found
// Where the capture's converter goes beyond turndown's rules the article is first made into
// what turndown reads that way: a heading's pilcrow or link-sign link to itself is removed, and
// every <pre> holds one <code> with its text and its language (turndown fences only a <pre> that
// starts with <code>). A table whose first row is a header row becomes the line "[table]" (with
// its caption before it): its cells are checked against pandoc by the tests instead.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { Readability } from "@mozilla/readability";

const require = createRequire(import.meta.url);
const { JSDOM } = require("/usr/share/nodejs/jsdom");
const TurndownService = require("/usr/share/nodejs/turndown");

const language = (element) =>
  ((element.getAttribute("class") || "").split(/[\t\n\f\r ]+/).find((t) => /^language-[A-Za-z0-9+\-_.#]+$/.test(t)) || "");

function preText(node) {
  let text = "";
  for (const child of node.childNodes) {
    if (child.nodeType === 3) text += child.data;
    else if (child.nodeName === "BR") text += "\n";
    else if (child.nodeType === 1) text += preText(child);
  }
  return text;
}

function asTheCaptureReads(holder) {
  const document = holder.ownerDocument;
  for (const a of holder.querySelectorAll("h1 a, h2 a, h3 a, h4 a, h5 a, h6 a")) {
    if (/^\s*(\u00B6|\u{1F517}\uFE0F?)\s*$/u.test(a.textContent)) a.remove();
  }
  for (const pre of holder.querySelectorAll("pre")) {
    const first = pre.firstChild;
    const code = document.createElement("code");
    const named = (first && first.nodeName === "CODE" && language(first)) || language(pre);
    if (named) code.setAttribute("class", named);
    code.textContent = preText(pre);
    pre.replaceChildren(code);
  }
}

const headerRow = (row) =>
  row !== undefined &&
  (row.parentNode.nodeName === "THEAD" ||
    ([...row.children].some((c) => c.nodeName === "TH") && ![...row.children].some((c) => c.nodeName === "TD")));

const out = [];
for (const line of readFileSync(process.argv[2], "utf8").split("\n")) {
  if (!line) continue;
  const [file, url] = line.split("\t");
  const dom = new JSDOM(readFileSync(file, "utf8"), { url });
  const article = new Readability(dom.window.document, { keepClasses: true }).parse();
  if (!article) {
    out.push(null);
    continue;
  }
  const turndown = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced" });
  turndown.addRule("pipeTable", {
    filter: (node) => node.nodeName === "TABLE" && headerRow(node.rows[0]),
    replacement: (content, node) => {
      const caption = node.caption ? turndown.turndown(node.caption.innerHTML) : "";
      return "\n\n" + (caption ? caption + "\n\n" : "") + "[table]\n\n";
    },
  });
  const holder = dom.window.document.createElement("div");
  holder.innerHTML = article.content;
  asTheCaptureReads(holder);
  const markdown = turndown.turndown(holder);
  out.push({ title: article.title, text: article.textContent, content: article.content, markdown });
}
process.stdout.write(JSON.stringify(out));
