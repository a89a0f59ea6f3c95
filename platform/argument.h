// One argument of the command line as the program's logic reads it. Each
// argument the runtime hands over stays one unit: the parser never merges it
// with the next one or splits it at a quote.
#pragma once

#include <string>

enum ArgumentKind {
    // Slash options and positional words, as the Windows command line writes
    // them: a "/" starts an option, except in an argument holding a blank,
    // which is one positional word. Positional words past the last slot are
    // ignored.
    ARG_WORDS,
    // Option letters only (`text` holds just the letters); a letter that is
    // no option refuses the argument.
    ARG_OPTIONS,
    // One positional word, whatever it holds. A host hands paths over this
    // way where its shell expands patterns: a path with no slot left then
    // stands for an unquoted pattern, and is refused rather than dropped.
    ARG_PATH,
    // "--": the arguments after it are paths; nothing itself.
    ARG_END_OF_OPTIONS,
    // An option this host does not know: refused.
    ARG_UNKNOWN_OPTION,
    // Asks for the program's version.
    ARG_VERSION,
};

struct ProgramArgument {
    ArgumentKind kind;
    std::string text;   // what the parser reads, in the program's conventions
    std::string given;  // the whole argument as a problem line names it
};
