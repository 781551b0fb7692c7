#include "tools/halvex/error_position.h"

#include <cstdio>
#include <vector>

#include "engine/client/names.h"
#include "engine/sql/lexer.h"
#include "engine/storage/messages.h"
#include "platform/rtl/exception.h"

namespace halvex::shell {
namespace {

// The message without its " - Native error: NNNNN" suffix.
std::string_view WithoutNativeError(std::string_view message) {
  constexpr std::string_view kSuffix = " - Native error: ";
  const std::size_t at = message.rfind(kSuffix);
  if (at == std::string_view::npos) return message;
  const std::string_view code = message.substr(at + kSuffix.size());
  if (code.empty() || code.find_first_not_of("0123456789") != std::string_view::npos) return message;
  return message.substr(0, at);
}

// The arguments of message read as format (the engine's message table
// text: %s any text, %d a number), or nothing when it does not fit. A text
// argument runs to the first place the following literal part occurs.
std::optional<std::vector<std::string_view>> Arguments(std::string_view format, std::string_view message) {
  std::vector<std::string_view> literals;
  std::vector<char> kinds;
  std::size_t from = 0;
  for (std::size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%', from)) {
    if (at + 1 >= format.size()) break;
    literals.push_back(format.substr(from, at - from));
    kinds.push_back(format[at + 1]);
    from = at + 2;
  }
  literals.push_back(format.substr(from));
  if (!message.starts_with(literals.front())) return std::nullopt;
  std::string_view rest = message.substr(literals.front().size());
  std::vector<std::string_view> arguments;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string_view next = literals[i + 1];
    const bool last = i + 1 == kinds.size();
    std::size_t end;
    if (last) {
      if (!rest.ends_with(next)) return std::nullopt;
      end = rest.size() - next.size();
    } else {
      end = next.empty() ? std::string_view::npos : rest.find(next);
      if (end == std::string_view::npos) return std::nullopt;
    }
    const std::string_view argument = rest.substr(0, end);
    if (kinds[i] == 'd' && (argument.empty() || argument.find_first_not_of("-0123456789") != std::string_view::npos))
      return std::nullopt;
    arguments.push_back(argument);
    rest = rest.substr(end + next.size());
  }
  if (kinds.empty() && !rest.empty()) return std::nullopt;
  return arguments;
}

// The messages of an unknown field or table, and which argument is the name.
struct TUnknownNameMessage {
  THalvexMessage Message;
  std::size_t Argument;
};
// "Cannot find field %s" would read "x in table t" as the name: the longer
// text is tried first.
constexpr TUnknownNameMessage kUnknownNameMessages[] = {
    {THalvexMessage::FieldNotFound, 0},     {THalvexMessage::CannotFindFieldInTable, 0},
    {THalvexMessage::CannotFindField, 0},   {THalvexMessage::OrderByColumnNotFound, 0},
    {THalvexMessage::TableDoesNotExist, 0}, {THalvexMessage::TableNotFound, 0},
};

// A name the statement can spell: a word that is not an operator symbol, or
// a bracketed or back-quoted name.
bool IsIdentifier(const TToken& token) {
  if (token.Kind == tktBracketedString || token.Kind == tktBackQuotedString) return true;
  if (token.Kind != tktString || token.Colon || token.Text.empty()) return false;
  return token.Text.find_first_not_of("+-*/=<>|&!~%^:?") != std::string::npos;
}

bool Spells(const TToken& token, std::string_view name) { return IsIdentifier(token) && SameName(token.Text, name); }

}  // namespace

std::optional<std::string> UnknownName(std::string_view message) {
  message = WithoutNativeError(message);
  // A derived table that failed to open carries its own error last.
  if (const auto wrapped = Arguments(LoadMessage(THalvexMessage::CannotOpenTableOrSubQuery), message))
    return UnknownName(wrapped->back());
  for (const TUnknownNameMessage& known : kUnknownNameMessages) {
    const auto arguments = Arguments(LoadMessage(known.Message), message);
    if (arguments && known.Argument < arguments->size() && !(*arguments)[known.Argument].empty())
      return std::string((*arguments)[known.Argument]);
  }
  return std::nullopt;
}

std::optional<TErrorPosition> FindName(std::string_view statement, std::string_view name) {
  std::vector<TToken> tokens;
  try {
    THalvexLexer lexer(statement);
    while (lexer.NextStatement())
      for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) tokens.push_back(lexer.Tokens(i));
  } catch (const platform::Exception&) {
    // A statement that does not read as tokens has no place to point at;
    // its own error is reported all the same.
    return std::nullopt;
  }
  // "t.x" is x qualified by t; ".x" an unqualified x.
  const std::size_t dot = name.rfind('.');
  const std::string_view qualifier = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
  const std::string_view field = dot == std::string_view::npos ? name : name.substr(dot + 1);
  auto at = [&](std::size_t i) { return TErrorPosition{tokens[i].Line, tokens[i].Column}; };
  if (!qualifier.empty())
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i)
      if (Spells(tokens[i], qualifier) && tokens[i + 1].Kind == tktDot && Spells(tokens[i + 2], field))
        return at(i + 2);
  // A word before a dot qualifies another name (t in t.x): it is not the
  // field or table the message names.
  auto first = [&](std::string_view spelt) -> std::optional<TErrorPosition> {
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (Spells(tokens[i], spelt) && (i + 1 == tokens.size() || tokens[i + 1].Kind != tktDot)) return at(i);
    return std::nullopt;
  };
  // A name with a dot of its own, as [a.b] spells it.
  const std::string_view whole = name.starts_with('.') ? name.substr(1) : name;
  if (const auto found = first(whole)) return found;
  if (field != whole && !field.empty()) return first(field);
  return std::nullopt;
}

std::optional<TErrorPosition> ErrorPosition(std::string_view message, std::string_view statement) {
  const std::size_t at = message.rfind("at line ");
  int line = 0;
  int column = 0;
  if (at != std::string_view::npos &&
      std::sscanf(std::string(message.substr(at)).c_str(), "at line %d, column %d", &line, &column) == 2) {
    if (line < 1 || column < 1) return std::nullopt;
    return TErrorPosition{line, column};
  }
  if (const std::optional<std::string> name = UnknownName(message)) return FindName(statement, *name);
  return std::nullopt;
}

}  // namespace halvex::shell
