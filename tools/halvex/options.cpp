/*
 * Turns the command-line arguments after the program name into a TShellOptions in one
 * left-to-right pass, and builds the --help text. An option that takes a value consumes the next
 * argument whatever it looks like, so -c -x runs the command text "-x". Every rejection is an
 * EUsageError with a one-line message. The check that --journal has exactly one FILE runs only
 * after the whole line is read, since the files may come before or after it. UsageText puts the
 * dot-command help from CommandHelpText between its fixed parts.
 */
#include "tools/halvex/options.h"

#include "tools/halvex/commands.h"
#include "tools/halvex/terminal_text.h"

namespace halvex::shell {

TShellOptions ParseShellOptions(const std::vector<std::string>& arguments) {
  TShellOptions options;
  // Set by "--": from then on every argument, even one starting with '-', is a file name.
  bool optionsEnded = false;
  // Tracked apart because CodePage always holds a value (its default), so it cannot show by itself
  // whether --codepage was given.
  bool codePageGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An argument shorter than two characters is never an option, so a lone "-" or an empty
    // argument is taken as a FILE; so is anything not starting with '-'.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.Files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.Help = true;
    } else if (argument == "-c") {
      // Tested before the argument count, so a repeated -c is reported as a repeat even when it is
      // also the last argument.
      if (options.Commands) throw EUsageError("-c given more than once");
      // i + 1 == size means the option is the last argument and has no value left to take.
      if (i + 1 == arguments.size()) throw EUsageError("-c needs the text of the commands");
      // The pre-increment makes the loop step over the consumed value on its next turn.
      options.Commands = arguments[++i];
    } else if (argument == "--crlf") {
      options.CrLf = true;
    } else if (argument == "--codepage") {
      if (codePageGiven) throw EUsageError("--codepage given more than once");
      if (i + 1 == arguments.size()) throw EUsageError("--codepage needs the name of a code page");
      const std::string& name = arguments[++i];
      // CodePageByName answers 0 for a name it does not know, and that 0 is what the next line
      // tests.
      options.CodePage = CodePageByName(name);
      if (options.CodePage == 0)
        throw EUsageError("unknown code page '" + name + "' (" + SupportedCodePageNames() + ")");
      codePageGiven = true;
    } else if (argument == "--mode") {
      if (options.Mode) throw EUsageError("--mode given more than once");
      if (i + 1 == arguments.size()) throw EUsageError("--mode needs the name of an output mode");
      const std::string& name = arguments[++i];
      // OutputModeByName ignores ASCII case, so "CSV" and "csv" both pick Csv; an empty optional
      // means the name is unknown.
      options.Mode = OutputModeByName(name);
      if (!options.Mode) throw EUsageError("unknown output mode '" + name + "' (box, tabs, csv or json)");
    } else if (argument == "--journal") {
      if (options.Journal) throw EUsageError("--journal given more than once");
      if (i + 1 == arguments.size()) throw EUsageError("--journal needs the name of a journal file");
      options.Journal = arguments[++i];
    } else {
      // Any other argument of two or more characters starting with '-', such as -x or --verbose,
      // is refused rather than taken as a file.
      throw EUsageError("unknown option '" + argument + "'");
    }
  }
  // Checked after the loop so the order does not matter: "--journal j a.db4" and "a.db4 --journal
  // j" both pass, while zero or two files fail.
  if (options.Journal && options.Files.size() != 1)
    throw EUsageError("--journal needs exactly one FILE, the table stream it extends");
  return options;
}

std::string UsageText() {
  std::string text =
      "Usage: halvex [OPTIONS] [FILE...]\n"
      "\n"
      "Each FILE is a table stream, loaded into the in-memory database MEMORY\n"
      "before any command runs; the table takes the name stored in the file.\n"
      "Commands come from -c, else from standard input (interactively, with line\n"
      "editing and history, when that is a terminal). Lines that are not\n"
      "dot-commands are SQL: a statement ends with \";\" outside quotes, brackets and\n"
      "comments and may span lines (or ends with the input). Each runs as an\n"
      "application's query would, on MEMORY, with the parameters of .param; its\n"
      "rows are written in the output mode. A failed statement is reported with\n"
      "the engine's message and native code, and for a message that names a\n"
      "position, the statement's line with a caret under the column; for an\n"
      "unknown column or table, under the first place the statement names it.\n"
      "\n"
      "Text is read and printed in the character set of the locale (LC_ALL,\n"
      "LC_CTYPE or LANG; UTF-8 when the locale names none) and converted from and\n"
      "to the engine's code page; a character the code page cannot hold is\n"
      "refused. File names are used as typed. Scripts end their lines with LF.\n"
      "\n"
      "Options:\n"
      "  -c TEXT          run the commands in TEXT (one per line) and exit\n"
      "  --codepage NAME  the engine's code page (default windows-1250); one of\n"
      "                   windows-874, windows-1250 ... windows-1258, or another\n"
      "                   name of one of them such as cp1252\n"
      "  --crlf           end the lines of .schema and .dump scripts with CR LF,\n"
      "                   for scripts meant for other systems\n"
      "  --mode NAME      how SQL results are written: box, tabs, csv or json\n"
      "                   (default box when standard output is a terminal, else\n"
      "                   tabs); see .mode\n"
      "  --journal JFILE  keep the change journal JFILE for the one FILE: it is\n"
      "                   replayed when FILE loads (what cannot be replayed is kept\n"
      "                   aside and noted), every change of FILE's table is written\n"
      "                   to it before it returns, and .save of that table to FILE\n"
      "                   replaces FILE whole and starts the journal afresh\n"
      "  -h, --help       show this text and exit\n"
      "  --               end of options; every later argument is a FILE\n"
      "\n"
      "Commands:\n";
  // The dot-command list is supplied by CommandHelpText and sits between the options and the
  // examples.
  text += CommandHelpText();
  text +=
      "\n"
      "Example, on a Hungarian catalogue:\n"
      "  $ halvex Data/vu.db4 -c '.scan fans ByTitle 3'\n"
      "  $ halvex Data/vu.db4 -c 'SELECT RecID, Title FROM fans WHERE RecID < 3;'\n"
      "  $ halvex Data/vu.db4 tags.db4 -c 'SELECT f.Title, t.Tag FROM tags t\n"
      "        JOIN fans f ON t.RecID = f.RecID;'\n"
      "  $ halvex Data/vu.db4 -c \".plan SELECT * FROM fans WHERE Title = 'alma'\"\n"
      "  $ halvex --mode csv Data/vu.db4 -c 'SELECT Title FROM fans ORDER BY Title;' > titles.csv\n"
      "  $ halvex Data/vu.db4 -c '.check' && echo sound\n"
      "  $ halvex --crlf Data/vu.db4 -c '.dump fans' > fans.sql\n"
      "\n"
      "Exit status: 0 when everything ran; 1 when a command or statement failed (outside an\n"
      "interactive session the first failure ends the run) or .check found a\n"
      "problem; 2 for a usage error.\n";
  return text;
}

}  // namespace halvex::shell
