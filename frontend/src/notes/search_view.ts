// Search across the vaults, scoped to a space when one is chosen; results as one types.
import { h, replace } from "../dom";
import { invoke } from "../client";
import { SearchBox, type SearchHit } from "./search_model";
import { failureText } from "./context";

export interface Space {
  name: string;
  vaults: string[];
  builtIn?: boolean;
}

export class SearchView {
  readonly el: HTMLElement;
  readonly input: HTMLInputElement;
  private results: HTMLElement;
  private scope: HTMLSelectElement;
  private box: SearchBox;

  constructor(
    private open: (vault: string, path: string, line?: number) => void,
    private vaultName: (id: string) => string,
    private editSpaces: () => void,
  ) {
    this.input = h("input", {
      type: "search",
      class: "input search-input",
      placeholder: "Search pages",
      "aria-label": "Search pages",
      "aria-controls": "notes-search-results",
      onInput: () => this.box.typed(this.input.value),
      onKeydown: (e: KeyboardEvent) => {
        if (e.key === "ArrowDown") {
          e.preventDefault();
          this.results.querySelector<HTMLElement>("button")?.focus();
        }
      },
    }) as HTMLInputElement;
    this.scope = h("select", {
      class: "input search-scope",
      "aria-label": "Search in",
      onChange: () => {
        this.box.scope = this.scope.value ? { space: this.scope.value } : {};
        this.box.typed(this.input.value);
      },
    }, h("option", { value: "" }, "All vaults")) as HTMLSelectElement;
    this.results = h("ul", { id: "notes-search-results", class: "search-results", "aria-label": "Search results", onKeydown: (e: KeyboardEvent) => this.key(e) });
    this.box = new SearchBox(
      invoke,
      (hits, q) => this.show(hits, q),
      (error) => replace(this.results, h("li", { class: "search-error", role: "alert" }, failureText(error))),
    );
    const spaces = h("button", { type: "button", class: "button small", onClick: () => this.editSpaces() }, "Spaces…");
    this.el = h("div", { class: "search-panel", role: "search" }, this.input, h("div", { class: "search-scope-row" }, this.scope, spaces), h("div", { class: "search-count", "aria-live": "polite" }), this.results);
  }

  // Pages changed: the results shown are asked for again, so a page just written turns up
  // once the index has it.
  refresh(): void {
    if (this.input.value.trim()) this.box.typed(this.input.value);
  }

  setSpaces(spaces: Space[], chosen: string | null): void {
    replace(
      this.scope,
      h("option", { value: "" }, "All vaults"),
      spaces.filter((s) => s.name !== "All").map((s) => h("option", { value: s.name }, s.builtIn && s.vaults.length === 1 ? `Vault: ${s.name}` : `Space: ${s.name}`)),
    );
    this.scope.value = chosen ?? "";
    this.box.scope = chosen ? { space: chosen } : {};
  }

  private show(hits: SearchHit[], query: string): void {
    const count = this.el.querySelector(".search-count")!;
    count.textContent = query.trim() ? `${hits.length} result${hits.length === 1 ? "" : "s"}` : "";
    // The query these results answer, for scripts that look at the window from outside.
    this.results.dataset.query = query;
    replace(
      this.results,
      hits.map((hit) =>
        h(
          "li",
          null,
          h(
            "button",
            { type: "button", class: "search-hit", dataset: { path: hit.path, vault: hit.vault }, onClick: () => this.open(hit.vault, hit.path) },
            h("span", { class: "search-title" }, hit.title || hit.path),
            h("span", { class: "search-where" }, this.vaultName(hit.vault) + " · " + hit.path + (hit.heading ? " › " + hit.heading : "")),
            // Snippets are text: the index drops its match markers and nothing here parses markup.
            h("span", { class: "search-snippet" }, hit.snippet),
          ),
        ),
      ),
    );
  }

  private key(e: KeyboardEvent): void {
    const buttons = [...this.results.querySelectorAll<HTMLElement>("button")];
    const at = buttons.indexOf(document.activeElement as HTMLElement);
    if (e.key === "ArrowDown" && at < buttons.length - 1) {
      e.preventDefault();
      buttons[at + 1]!.focus();
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      if (at <= 0) this.input.focus();
      else buttons[at - 1]!.focus();
    }
  }
}
