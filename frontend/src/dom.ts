// A small DOM helper: elements are built from data, and every string child becomes a text
// node. Nothing here parses markup, so text from a page, a server or a person stays text.

export type Child = Node | string | number | null | undefined | false | Child[];

export interface Attrs {
  [name: string]: unknown;
  class?: string;
  style?: Partial<CSSStyleDeclaration> | string;
  dataset?: Record<string, string>;
}

function append(el: Node, child: Child): void {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) {
    for (const c of child) append(el, c);
  } else if (child instanceof Node) {
    el.appendChild(child);
  } else {
    el.appendChild(document.createTextNode(String(child)));
  }
}

function setAttrs(el: Element, attrs: Attrs | null | undefined): void {
  if (!attrs) return;
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      el.addEventListener(name.slice(2).toLowerCase(), value as EventListener);
    } else if (name === 'style' && typeof value === 'object') {
      Object.assign((el as HTMLElement).style, value);
    } else if (name === 'dataset' && typeof value === 'object') {
      Object.assign((el as HTMLElement).dataset, value);
    } else if (name === 'value' && 'value' in el) {
      (el as HTMLInputElement).value = String(value);
    } else if (name === 'checked' && 'checked' in el) {
      (el as HTMLInputElement).checked = Boolean(value);
    } else if (name === 'href' || name === 'src' || name === 'srcdoc' || name === 'action') {
      // URLs are set by the code that knows them to be safe; never from a string child.
      el.setAttribute(name, String(value));
    } else {
      el.setAttribute(name, value === true ? '' : String(value));
    }
  }
}

// h('button', {class: 'primary', onClick: go}, 'Save')
export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs?: Attrs | null,
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  setAttrs(el, attrs);
  append(el, children);
  return el;
}

const svgNs = 'http://www.w3.org/2000/svg';

// An icon from path data (24×24 view box, stroked), hidden from assistive technology.
export function icon(paths: string[], size = 20): SVGSVGElement {
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.classList.add('icon');
  for (const d of paths) {
    const p = document.createElementNS(svgNs, 'path');
    p.setAttribute('d', d);
    svg.appendChild(p);
  }
  return svg;
}

// Replaces every child of el.
export function replace(el: Element, ...children: Child[]): void {
  el.replaceChildren();
  append(el, children);
}

export function text(value: unknown): Text {
  return document.createTextNode(value === undefined || value === null ? '' : String(value));
}

let ids = 0;
export function uid(prefix = 'id'): string {
  ids += 1;
  return `${prefix}-${ids}`;
}
