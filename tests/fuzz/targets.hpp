// The fuzzed entry points, shared by the libFuzzer targets and the corpus
// regression test. Each runs one input through a reader or decoder and
// aborts if an invariant breaks; a crash or sanitizer report is a finding.
#pragma once

#include <string_view>

namespace kestrune::fuzz {

void csv_line(std::string_view input);
void csv(std::string_view input);
void jsonl(std::string_view input);
void qwerty(std::string_view input);
void anki_tsv(std::string_view input);
void card_json(std::string_view input);

// Runs the target of that name; false for an unknown name.
bool run(std::string_view target, std::string_view input);

}  // namespace kestrune::fuzz
