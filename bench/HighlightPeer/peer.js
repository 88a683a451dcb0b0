// Tokenizes files with the reference TextMate engine on request, so that the highlighter benchmark can time it in
// turn with the native tokenizer on the same files.
// Usage: node peer.js <grammars-dir>, then one JSON request a line on standard input, one JSON answer a line out:
//   {"load": <source-file>, "scope": <scope-name>}  compiles what the file needs (one untimed pass) and answers
//                                                   {"lines": n, "tokens": [[[start, end, [scopes]], ...], ...]}
//   {"run": <source-file>}                          tokenizes the loaded file once: {"seconds": s}
'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

async function main() {
  const [grammarsDir] = process.argv.slice(2);
  const wasm = fs.readFileSync(path.join(__dirname, 'node_modules/vscode-oniguruma/release/onig.wasm')).buffer;
  await oniguruma.loadWASM(wasm);
  const byScope = new Map();
  for (const f of fs.readdirSync(grammarsDir)) {
    if (!f.endsWith('.json')) continue;
    try {
      const text = fs.readFileSync(path.join(grammarsDir, f), 'utf8');
      const g = JSON.parse(text);
      if (!byScope.has(g.scopeName)) byScope.set(g.scopeName, { text, file: f });
    } catch (e) { /* skipped like the highlighter does */ }
  }
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async (scope) => {
      const entry = byScope.get(scope);
      return entry ? vsctm.parseRawGrammar(entry.text, entry.file) : null;
    },
  });
  const loaded = new Map();  // source file -> { grammar, lines }
  const answer = (value) => process.stdout.write(JSON.stringify(value) + '\n');
  const input = readline.createInterface({ input: process.stdin, terminal: false });
  for await (const line of input) {
    if (!line.trim()) continue;
    let request;
    try {
      request = JSON.parse(line);
    } catch (e) {
      answer({ error: 'not JSON' });
      continue;
    }
    if (request.load !== undefined) {
      const grammar = await registry.loadGrammar(request.scope);
      if (!grammar) {
        answer({ error: 'no grammar for ' + request.scope });
        continue;
      }
      const lines = fs.readFileSync(request.load, 'utf8').split('\n');
      loaded.set(request.load, { grammar, lines });
      const tokens = [];
      let state = vsctm.INITIAL;
      for (const text of lines) {
        const res = grammar.tokenizeLine(text, state);
        state = res.ruleStack;
        tokens.push(res.tokens.map((t) => [t.startIndex, t.endIndex, t.scopes]));
      }
      answer({ lines: lines.length, tokens });
    } else if (request.run !== undefined) {
      const entry = loaded.get(request.run);
      if (!entry) {
        answer({ error: 'not loaded: ' + request.run });
        continue;
      }
      let state = vsctm.INITIAL;
      const t0 = process.hrtime.bigint();
      for (const text of entry.lines) state = entry.grammar.tokenizeLine(text, state).ruleStack;
      answer({ seconds: Number(process.hrtime.bigint() - t0) / 1e9 });
    } else {
      answer({ error: 'unknown request' });
    }
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
