// Writes a TextMate grammar in the strict form the highlighter reads: "applyEndPatternLast" as a JSON boolean
// (some published grammars write 1 or 0) and only rule objects inside capture maps and repositories.
// Usage: node normalize-grammar.js <source.json> <destination.json>
'use strict';
const fs = require('fs');
const path = require('path');

const RULE_MAPS = ['captures', 'beginCaptures', 'endCaptures', 'whileCaptures', 'repository'];

function normalizeRule(rule) {
  if (rule === null || typeof rule !== 'object' || Array.isArray(rule)) return rule;
  if ('applyEndPatternLast' in rule && typeof rule.applyEndPatternLast !== 'boolean' && rule.applyEndPatternLast !== null) {
    rule.applyEndPatternLast = Boolean(rule.applyEndPatternLast);
  }
  for (const key of RULE_MAPS) {
    const map = rule[key];
    if (map === undefined || map === null) continue;
    if (typeof map !== 'object' || Array.isArray(map)) {
      delete rule[key];
      continue;
    }
    for (const name of Object.keys(map)) {
      if (map[name] === null || typeof map[name] !== 'object' || Array.isArray(map[name])) delete map[name];
      else normalizeRule(map[name]);
    }
  }
  if (Array.isArray(rule.patterns)) rule.patterns = rule.patterns.filter((p) => p && typeof p === 'object').map(normalizeRule);
  if (rule.injections && typeof rule.injections === 'object') {
    for (const k of Object.keys(rule.injections)) normalizeRule(rule.injections[k]);
  }
  return rule;
}

const [src, dst] = process.argv.slice(2);
const grammar = normalizeRule(JSON.parse(fs.readFileSync(src, 'utf8')));
fs.mkdirSync(path.dirname(dst), { recursive: true });
fs.writeFileSync(dst, JSON.stringify(grammar));
