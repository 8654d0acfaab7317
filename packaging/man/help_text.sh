#!/bin/sh
# help_text.sh PROGRAM: the text a manual page is made from. PROGRAM --help, then a
# COMMANDS section: for each subcommand (and each of theirs) its usage as a heading,
# its summary, and its arguments and options, without the --help line and the footer
# that every subcommand repeats. help2man reads the "*Commands*" line as a section.
# PROGRAM is run by its bare name (from PATH), so that its usage lines name it so.
set -eu
program=$1

subcommands() { # the names listed under "Subcommands:" in a help text on stdin
  awk '/^Subcommands:$/ { s = 1; next } s && /^$/ { exit } s { print $1 }'
}

describe() { # SUBCOMMAND...: that subcommand's help, trimmed, then its subcommands'
  "$program" "$@" --help | awk '
    NR == 1 { summary = $0; next }
    /^Usage:/ { sub(/^Usage: */, ""); print ""; print $0 ":"; print "  " summary; next }
    /^(Positionals|Options|Subcommands):$/ { s = 1; next }
    s && /^$/ { s = 0; next }
    s && /^  -h,--help / { next }
    s { sub(/ +$/, ""); print ""; print }'
  for sub in $("$program" "$@" --help | subcommands); do describe "$@" "$sub"; done
}

"$program" --help
first=yes
for sub in $("$program" --help | subcommands); do
  if [ $first = yes ]; then printf '\n*Commands*\n'; first=no; fi
  describe "$sub"
done
