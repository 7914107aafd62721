// Writes url_cases.json: what Node's URL class (which follows the WHATWG URL Standard) makes
// of each input below, as { input, base?, href } or { input, base?, failure: true }.
// Regenerate after changing the table:
//   node platform/url/tests/make_url_cases.mjs > platform/url/tests/url_cases.json
// The groups name the part of the parser they reach; the output keeps them for messages.
// Node 20 skips the bidirectional-text rules for domains; the labels that mix directions are
// checked in url_test.cpp instead, as is ".." right after the host of a non-special URL, where
// Node drops the path that the standard keeps as "/".

const absolute = {
  scheme: [
    'HTTP://EXAMPLE.COM', 'hTtPs://x.org/', 'a+b-c.d:x', 'A1:x', '1abc:x', 'a!b:x', ':foo', '', '   ',
    'x', 'nimbrel', 'nimbrel:', 'http:', 'https:', 'ws:', 'ftp:', 'wss://h', 'WS://h/', 'FTP://H:21/',
  ],
  stripping: [
    '\u0000 http://x/ \u001f', '\u0001\u0002http://x\u0003', 'ht\ttp://x/', 'http://ex\nample.com/a\rb',
    'http://x/\ta\tb', 'http://x/ #  ', 'http://x/a\u007f', '\u00a0http://x/',
  ],
  authority_slashes: [
    'http:x.com', 'http:/x.com', 'http:\\\\x.com\\a', 'http:///x.com', 'https:////x.com/', 'http:\\/x.com',
    'ws:x', 'http:', 'http:/', 'http://', 'http:///',
  ],
  userinfo: [
    'http://user:pass@host/', 'http://u@h', 'http://:p@h', 'http://u:@h', 'http://@h', 'http://:@h',
    'http://a@b@c/', 'http://a:b:c@h', 'http://us er:pa ss@h', 'http://\u00fc:\u00f6@h', 'http://u@/', 'http://u@',
    'http://@/', 'http://a%40b@h', 'http://a/b@c', 'http://a?b@c', 'http://a#b@c', 'http://u;=[]^|`{}@h',
    'http://u"<>@h', 'sc://u:p@h/', 'sc://@h', 'sc://u@', 'http://user@h:99/', 'http://a\\b@c',
    'sc://a\\b@c', 'http://%zz@h',
  ],
  domain: [
    'http://Example.COM', 'http://ex%41mple.com', 'http://exa mple.com', 'http://a<b', 'http://a>b',
    'http://a^b', 'http://a|b', 'http://a%25b', 'http://a%00b', 'http://%zz', 'http://a%b',
    'http://a%20b', 'http://a%2fb', 'http://a\u0001b', 'http://a\u007fb', 'http://a%7fb',
    'http://xn--nxasmq6b.com', 'http://\u00c9XAMPLE.com', 'http://fa\u00df.de', 'http://\u65e5\u672c\u8a9e.jp',
    'http://xn--a.com', 'http://-x-.com', 'http://a_b.com', 'http://a..b', 'http://a.b.', 'http://.', 'http://..',
    'http://\u00ad/', 'http://a\u200db', 'http://\uff41\uff42\uff43.com', 'http://a\u3002b', 'http://%ef%bc%a1.com',
    'http://\ufffd', 'http://B\u00dcCHER.de', 'http://xn--bcher-kva.de', 'http://ab--cd.com',
    'http://xn--ls8h.la', 'http://\u{1f4a9}.la', 'http://a.b.c.d.e.f.g.h', 'http://' + 'a'.repeat(70) + '.com',
    'http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com', 'http://%e2%80%8d', 'http://\u0301a',
    'http://*.example.com', 'http://a!$&\'()*+,;=b', 'http://a"b', 'http://a`b', 'http://a{b}',
    'http://localhost', 'http://LOCALHOST:80/', 'http://%30%78%37%66.1', 'http://xn--', 'http://xn--.com',
    'http://a.xn--zz', 'http://\u2139', 'http://\u00a0', 'http://a\u2024b', 'http://x%E2%80%A8y',
  ],
  ipv4: [
    'http://127.0.0.1', 'http://0x7f.1', 'http://0177.0.0.1', 'http://2130706433', 'http://4294967295',
    'http://4294967296', 'http://256.0.0.1', 'http://1.2.3.256', 'http://1.2.65536', 'http://1.2.65535',
    'http://1.16777215', 'http://1.16777216', 'http://1.2.3.4.', 'http://1.2.3.4..', 'http://1.2.3.4.5',
    'http://0x', 'http://0X', 'http://0xg', 'http://09', 'http://08.1', 'http://1.2.3.09', 'http://foo.09',
    'http://foo.0x4', 'http://foo.1a', 'http://1.2.3.4x', 'http://0x100000000', 'http://0xffffffff',
    'http://00000000000000000000000000000000000001', 'http://0x00000000000000000000000000000000001',
    'http://1..2', 'http://.1', 'http://%31%32%37.0.0.1', 'http://\uff11\uff12\uff17.0.0.1', 'http://0',
    'http://0.0.0.0', 'http://00', 'http://0x.0x.0', 'http://999999999999999999999', 'http://1.2.3.4.5.',
    'http://10.0.0.1.', 'http://foo.1.2.3.4', 'http://a.0', 'http://a.0.', 'sc://1.2.3.4/', 'sc://0x7f.1/',
    'http://1.0x', 'http://1.0xx', 'http://1.2.3.4:80', 'http://255.255.255.255', 'http://0xFF.0377.255.0x00',
  ],
  ipv6: [
    'http://[::1]', 'http://[0:0:0:0:0:0:0:1]', 'http://[1:0:0:2:0:0:0:3]', 'http://[1:0:0:0:2:0:0:3]',
    'http://[::]', 'http://[1::]', 'http://[::ffff:192.168.0.1]', 'http://[::1.2.3.4]', 'http://[::1.2.3]',
    'http://[::1.2.3.4.5]', 'http://[::01.2.3.4]', 'http://[::1.2.3.256]', 'http://[1:2:3:4:5:6:7:8]',
    'http://[1:2:3:4:5:6:7:8:9]', 'http://[1:2:3:4:5:6:7]', 'http://[1::2::3]', 'http://[:1]', 'http://[1:]',
    'http://[12345::]', 'http://[ABCD::EF]', 'http://[::1', 'http://[::1]x', 'http://[::1]:8080/', 'http://[g::]',
    'http://[1:2:3:4:5:6:1.2.3.4]', 'http://[1:2:3:4:5:6:7:1.2.3.4]', 'sc://[::1]/', 'sc://[x]/',
    'http://[0:0:1:0:0:1:0:0]', 'http://[1:0:1:0:1:0:1:0]', 'http://[1:0:0:1:0:0:0:0]', 'http://[::1:2:3:4:5:6:7]',
    'http://[1:2:3:4:5:6:7::]', 'http://[1:2:3:4::5:6:7:8]', 'http://[]', 'http://[', 'http://[:]',
    'http://[:::]', 'http://[::1.]', 'http://[::.1]', 'http://[::1.2.3.4x]', 'http://[::1.2..3]',
    'http://[0000:0000::00001]', 'http://[%3A%3A1]', 'http://[::1%25eth0]', 'http://[::1] ', 'http://[::1]]',
    'http://[[::1]]', 'http://[::1.2.3.4]:1/', 'http://[::ffff:0:0]', 'http://[0::0:0]', 'http://[a:b]',
    'http://[1:2:3:4:5:6:7:8]x', 'http://a[::1]', 'http://[::1]a/', 'sc://[::1]:5/', 'file://[::1]/x',
  ],
  port: [
    'http://h:80/', 'http://h:8080', 'http://h:0', 'http://h:65535', 'http://h:65536', 'http://h:8a',
    'http://h:', 'https://h:443', 'https://h:80', 'ws://h:80', 'wss://h:443', 'ftp://h:21', 'http://h:443',
    'sc://h:80', 'http://h:00080', 'http://h:-1', 'file://h:80/', 'http://:80', 'sc://:1/', 'sc://x:/',
    'http://h:99999999999999999999', 'http://h:1:2', 'http://h: 1', 'http://h:1?x', 'http://h:1#x',
    'http://h:1\\x', 'sc://h:1\\x', 'sc://h:000/', 'http://h:\u0661',
  ],
  path: [
    'http://h/a/./b/../c', 'http://h/a/%2e/b/%2E%2e/c', 'http://h/..', 'http://h/a/..', 'http://h/a/.',
    'http://h/a/b/..', 'http://h/.%2E/x', 'http://h/a\\b\\..\\c', 'http://h/%7Bx%7D', 'http://h/a b<c>d"e`f{g}h',
    'http://h/\u00fc', 'http://h/a?b', 'http://h/a#b', 'http://h/%', 'http://h/%zz', 'http://h/a;b=c',
    'http://h//x', 'http://h/...', 'http://h/a/..../b', 'http://h/a^b|c[d]e', 'http://h/%2e%2e%2f',
    'http://h/.%2e.', 'http://h/%2e./%2E', 'http://h/a/b/../../../..', 'http://h/./', 'http://h/a/./',
    'http://h/\u0000x', 'http://h/\u{1f4a9}', 'http://h/\'', 'http://h/a\u00a0b', 'http://h/?/..',
    'sc://h/a/../b', 'sc:/a/../../b', 'sc:a/../b', 'sc:///x', 'sc://h\\a\\b', 'sc:/\\x', 'sc://h/a\\b',
    'sc:/..//p', 'sc:/.//p', 'sc://h/.//p', 'web+demo:/.//not-a-host/', 'sc:/a/%2e%2E/b',
    'sc://h', 'sc://h/', 'sc://h?q', 'sc://h#f', 'http://h?q', 'http://h#f',
  ],
  opaque: [
    'mailto:User@Example.COM', 'mailto:a b', 'javascript:alert(1)', 'data:text/plain,hi there',
    'nimbrel:today', 'urn:isbn:0451450523', 'sc:\u00fc\u0001', 'sc: x', 'about:blank', 'sc:\\x',
    'sc:a<b>"c`{d}', 'sc:%zz', 'sc:a b ?q', 'sc:a b #f', 'sc:?q', 'sc:#f', 'sc:', 'sc:\u{1f600}',
    'mailto:a@b?subject=hi there#x', 'tel:+1-555', 'sc:/', 'sc:.', 'sc:..', 'sc:a/../..',
  ],
  non_special_host: [
    'nimbrel://today', 'NIMBREL://Today/X?Y#Z', 'nimbrel://capture?url=https%3A%2F%2Fa.b%2F',
    'nimbrel://open/note?path=a%20b.md', 'nimbrel://today/', 'nimbrel://', 'nimbrel:///x', 'nimbrel:/x',
    'sc://\u00fc/', 'sc://a%zz/', 'sc://a b/', 'sc://a<b/', 'sc://a%20b/', 'sc://u:p@h:1/x', 'sc://h:65536',
    'git+ssh://git@host:22/r', 'sc://\u0001/', 'sc://a^b/', 'sc://a|b/', 'sc://a%b/', 'sc://A.B/',
    'sc://xn--a/', 'sc://a\u007fb/', 'sc://a"b/', 'sc://a{b}/', 'sc://!$&\'()*+,;=/',
  ],
  query: [
    'http://h/?a b\'c"d<e>f#g', 'sc://h/?a b\'c', 'http://h?\u00fc', 'http://h/??', 'http://h/?#',
    'http://h/?x#y#z', 'http://h/?a`{}|^\\[]', 'http://h/?%zz%41', 'http://h/?\u0000\u007f', 'sc:x?a\'b',
    'file:///x?a\'b', 'http://h/?a=b&c=d;e',
  ],
  fragment: [
    'http://h/#a b`c<d>e"f', 'http://h/#\u00fc', 'sc://h#x y', 'http://h/#a#b', 'http://h/#?x', 'http://h/#',
    'http://h/#{}|^\\[]\'', 'http://h/#%zz', 'http://h/#\u0000\u0001', 'sc:x#\u{1f600}',
  ],
  file: [
    'file:///C:/x', 'file:///C|/x', 'file://C:/x', 'file:C:/x', 'file:c:\\x', 'file:/C|/x', 'file://localhost/x',
    'file://LOCALHOST/x', 'file://host/x', 'file://host:1/x', 'file:///x/../../y', 'file:///C:/../../y',
    'file:///C:/a/../..', 'file:', 'file:x', 'file://', 'file:///', 'file:\\\\h\\x', 'file:..', 'file:///c:',
    'file://\u00fc/', 'file://1.2.3.4/', 'file:?q', 'file:#f', 'file:///x?y#z', 'FILE:///X', 'file:////x',
    'file://C|', 'file:/C', 'file:/ab:/x', 'file:///x|/y', 'file:///C:x', 'file:///C:/x/../', 'file://h/C:/x',
    'file://h/C|/../..', 'file:///C:/x/./..', 'file:C|', 'file:C|x', 'file:/C:/', 'file:///%43:/x',
    'file:///C%3A/x', 'file://localhost', 'file://localhost/', 'file://loc%61lhost/x', 'file://xn--ls8h/',
    'file://h%20x/', 'file://a<b/', 'file://0x7f.1/', 'file:///a b', 'file:///a/%2e%2E/b', 'file://C:',
    'file:///1:/x', 'file:///C:/x?q', 'file:\\\\\\C:\\x', 'file:/\\C:/x', 'file://\\C|/x', 'file:/.//p',
  ],
};

const relative = {
  'http://example.com/a/b/c?q#f': [
    '', 'd', './d', '../d', '../../../d', '/d', '//other/x', '?x', '#y', '\\d', '\\\\other\\x', 'http:d',
    'http:/d', 'http://other', 'https:d', '..', '.', '?', '#', ':foo', ';x', 'g;x?y#s', 'd/../..',
    '/./d', '//', '///x', 'http:', 'http:?q', 'http:#f', 'sc:x', '  d  ', '%2e%2e/d', '//u@h:81/p', 'ht\ttp:d',
  ],
  'file:///C:/dir/file': [
    'C:/x', '/C:/x', 'x', '..', '../..', '//h/x', '?q', '#f', 'file:x', '/x', '\\x', 'D|', 'D|/x', 'd:x', '',
    '//localhost/x', '///x', 'file:', 'file:/x', 'file:C:/y', '/', '.', 'http://h/',
  ],
  'file:///a/b': ['c', '../c', '../../../c', '/c', 'C|/c', '//h', '?q', '', 'file:c', 'file:?q', 'file:#f'],
  'file://host/a/b': ['c', '/c', '//other/c', '', '?q', 'C:/x'],
  'sc://host/a/b': ['x', '../x', '../../x', '//h2', '?q', '#f', '', '/x', '\\x', 'sc:x', 'sc:/x', 'SC://Z'],
  'sc:opaque?q#f': ['#frag', 'x', '?q', '', '//h', 'sc:x', 'http://h'],
  'http://u:p@h:81/a?q': ['x', '//h2', '?r', '/b', 'http:x', 'https:x'],
};

const cases = [];
const record = (group, input, base) => {
  const entry = { group, input };
  if (base !== undefined) entry.base = base;
  try {
    entry.href = (base === undefined ? new URL(input) : new URL(input, base)).href;
  } catch {
    entry.failure = true;
  }
  cases.push(entry);
};
for (const [group, inputs] of Object.entries(absolute)) for (const input of inputs) record(group, input);
for (const [base, inputs] of Object.entries(relative)) for (const input of inputs) record('relative', input, base);

process.stdout.write('[\n' + cases.map((c) => '  ' + JSON.stringify(c)).join(',\n') + '\n]\n');
