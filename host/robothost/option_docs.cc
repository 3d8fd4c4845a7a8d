/*
 * Renders the option table and the exit-status table as two texts, a roff manual page and a bash
 * completion script, and returns them as strings without writing to a file. The manual page passes
 * the table's texts through one escaping helper and keeps the table's order. The completion script
 * instead sorts option names by the kind of value they take, turns each group into a branch of a
 * shell case, and falls back to the list of all names.
 */
#include "host/robothost/option_docs.h"

#include "host/robothost/options.h"

namespace robothost {
namespace {

// Text for roff: a backslash and a hyphen written as themselves, a no-break
// space as roff's own, and a line that would start with a control character
// shielded.
std::string Roff(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The no-break space is tested before the single characters and skipped as a whole: i moves by
    // its size less one here and the loop's own ++i adds the rest, so none of its bytes is copied
    // by the last branch.
    if (text.substr(i, kNoBreakSpace.size()) == kNoBreakSpace) {
      out += "\\ ";
      i += kNoBreakSpace.size() - 1;
    } else if (text[i] == '\\') {
      out += "\\e";
    } else if (text[i] == '-') {
      out += "\\-";
    } else {
      out += text[i];
    }
  }
  // Only the front of the text is looked at, so a table text is expected to be a single line. "\&"
  // prints nothing and takes no width.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string ManPage() {
  std::string page =
      ".TH ROBOTHOST 1\n"
      ".SH NAME\n"
      "robothost \\- " +
      Roff(kSummary) +
      "\n"
      ".SH SYNOPSIS\n"
      ".B robothost\n"
      "[\\fIOPTION\\fR]...\n"
      ".SH DESCRIPTION\n" +
      Roff(kDescription) + "\n.SH OPTIONS\n";
  for (const OptionSpec& entry : OptionTable()) {
    // .TP reads the next line as the tag and what follows as its indented body, so alias, name and
    // value must stay on one line. For --help the tag is "\fB\-h\fR, \fB\-\-help\fR".
    page += ".TP\n";
    if (!entry.alias.empty()) page += "\\fB" + Roff(entry.alias) + "\\fR, ";
    page += "\\fB" + Roff(entry.name) + "\\fR";
    if (!entry.value.empty()) page += " \\fI" + Roff(entry.value) + "\\fR";
    page += "\n" + Roff(entry.help) + "\n";
  }
  page += ".SH EXIT STATUS\n";
  for (const ExitMeaning& e : ExitStatusTable()) {
    page += ".TP\n.B " + std::to_string(e.status) + "\n" + Roff(e.when) + "\n";
  }
  return page;
}

std::string BashCompletion() {
  std::string flags;
  std::string text;
  std::string files;
  std::string folders;
  std::string images;
  std::string choices;
  const auto add = [](std::string& to, std::string_view name) {
    if (!to.empty()) to += '|';
    to.append(name);
  };
  std::string every;
  for (const OptionSpec& entry : OptionTable()) {
    // An alias joins only the list of all names. The case patterns below use entry.name alone, so
    // an alias for an option with a value would complete option names after it.
    for (const std::string_view name : {entry.name, entry.alias}) {
      if (name.empty()) continue;
      if (!every.empty()) every += ' ';
      every.append(name);
    }
    switch (entry.kind) {
      case ValueKind::kNone:
        break;
      case ValueKind::kText:
        add(text, entry.name);
        break;
      case ValueKind::kFile:
        add(files, entry.name);
        break;
      case ValueKind::kDirectory:
        add(folders, entry.name);
        break;
      case ValueKind::kImage:
        add(images, entry.name);
        break;
      case ValueKind::kChoice:
        // Each choice option needs its own branch because its words differ. The table's choices
        // are already separated by spaces, which is how compgen -W splits them.
        choices += "    " + std::string(entry.name) +
                   ")\n      mapfile -t COMPREPLY < <(compgen -W '" + std::string(entry.choices) +
                   "' -- \"$cur\")\n      return ;;\n";
        break;
    }
  }
  // Each case of values returns; anything else is an option name. "=" is a
  // word of its own in COMP_WORDS ("--replay=walk" is three), so the option
  // is then the word before it.
  std::string script =
      "# bash completion for robothost, made from its option table.\n"
      "_robothost() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
      "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
      "  if [[ $cur == = ]]; then\n"
      "    cur=\n"
      "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
      "    prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
      "  fi\n"
      "  COMPREPLY=()\n"
      "  case $prev in\n";
  // A group without names is left out, since a branch with an empty pattern is a syntax error in
  // bash. Names are joined by '|', as in "--control|--replay|--record".
  if (!files.empty()) {
    script += "    " + files +
              ")\n      compopt -o filenames 2>/dev/null\n"
              "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n      return ;;\n";
  }
  if (!folders.empty()) {
    script += "    " + folders +
              ")\n      compopt -o filenames 2>/dev/null\n"
              "      mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n      return ;;\n";
  }
  // -X '!*.so' drops the names that do not end in .so. The second compgen brings the folders back,
  // so that a user can still go down into one.
  if (!images.empty()) {
    script += "    " + images +
              ")\n      compopt -o filenames 2>/dev/null\n"
              "      mapfile -t COMPREPLY < <(compgen -f -X '!*.so' -- \"$cur\"; "
              "compgen -d -- \"$cur\")\n      return ;;\n";
  }
  script += choices;
  // Free text has nothing to offer, so this branch returns with COMPREPLY empty instead of falling
  // through to the option names.
  if (!text.empty()) script += "    " + text + ")\n      return ;;\n";
  script += "  esac\n  mapfile -t COMPREPLY < <(compgen -W '" + every +
            "' -- \"$cur\")\n"
            "}\n"
            "complete -F _robothost robothost\n";
  return script;
}

}  // namespace robothost
