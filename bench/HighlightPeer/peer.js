// Tokenizes a file with the reference TextMate engine and prints its speed and the tokens of sample lines as JSON.
// Usage: node peer.js <grammars-dir> <scope-name> <source-file> <comma-separated sample line indexes>
'use strict';
const fs = require('fs');
const path = require('path');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

async function main() {
  const [grammarsDir, scopeName, sourceFile, sampleArg] = process.argv.slice(2);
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
  const grammar = await registry.loadGrammar(scopeName);
  const lines = fs.readFileSync(sourceFile, 'utf8').split('\n');
  const samples = new Set((sampleArg || '').split(',').filter((s) => s.length).map(Number));
  const out = {};
  // One warm-up pass compiles the scanners, as the native run does.
  let state = vsctm.INITIAL;
  for (const line of lines) state = grammar.tokenizeLine(line, state).ruleStack;
  // Best of at least 3 runs and of at least one second of runs, so that short files are timed as steadily as the
  // native side times them.
  let best = Infinity;
  let total = 0;
  for (let r = 0; r < 3 || total < 1; r++) {
    state = vsctm.INITIAL;
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < lines.length; i++) {
      const res = grammar.tokenizeLine(lines[i], state);
      state = res.ruleStack;
      if (r === 0 && samples.has(i)) out[i] = res.tokens.map((t) => [t.startIndex, t.endIndex, t.scopes]);
    }
    const secs = Number(process.hrtime.bigint() - t0) / 1e9;
    best = Math.min(best, secs);
    total += secs;
  }
  process.stdout.write(JSON.stringify({ lines: lines.length, seconds: best, linesPerSecond: lines.length / best, samples: out }) + '\n');
}

main().catch((e) => { console.error(e); process.exit(1); });
