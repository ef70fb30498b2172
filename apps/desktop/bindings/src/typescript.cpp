#include "tallowbee/bindings/typescript.h"

#include <algorithm>
#include <string_view>

#include "tallowbee/commands/command_table.h"

namespace tallowbee::bindings {
namespace {

constexpr std::string_view kPreamble =
    R"(// Generated from the command table by tallowbee-bindings; do not edit by hand.
// After changing a command or a wire type, run `ninja -C <build folder> bindings`.

import { Channel, invoke } from "./ipc";

/** The answer of a fallible command, as the page receives it. */
export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

/**
 * What a fallible command fails with: its `CommandError`, or the bare text of a call that
 * failed before the command ran (for example, arguments that could not be decoded).
 */
export type CommandRejection = CommandError | string;

async function envelope<T>(call: Promise<T>): Promise<Result<T, CommandRejection>> {
  try {
    return { status: "ok", data: await call };
  } catch (error) {
    // A script error belongs to the page, not to the command: it goes on up.
    if (error instanceof Error) throw error;
    return { status: "error", error: error as CommandRejection };
  }
}
)";

std::string lower_camel(std::string_view snake) { return commands::wire_key(snake); }

// A doc text (lines joined by line feeds, each starting with its blank) as a doc comment.
std::string doc_comment(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return {};
  std::string text(doc);
  for (std::size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at)) {
    text.replace(at, 2, "*\\/");
  }
  if (text.find('\n') == std::string::npos) {
    return std::string(indent) + "/**" + text + " */\n";
  }
  std::string out = std::string(indent) + "/**\n";
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += std::string(indent) + " *" + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out + std::string(indent) + " */\n";
}

class Renderer {
 public:
  explicit Renderer(const TypeRegistry& types) : types_(types) {}

  std::string type(const DataType& t) const {
    switch (t.kind) {
      case DataType::Kind::primitive:
        switch (t.primitive) {
          case Primitive::string: return "string";
          case Primitive::boolean: return "boolean";
          default: return "number";  // every integer and the float are page numbers
        }
      case DataType::Kind::unit: return "null";
      case DataType::Kind::nullable: return type(t.arguments.front()) + " | null";
      case DataType::Kind::list: {
        const DataType& element = t.arguments.front();
        const std::string inner = type(element);
        return element.kind == DataType::Kind::nullable ? "(" + inner + ")[]" : inner + "[]";
      }
      case DataType::Kind::reference: {
        const NamedType* named = types_.find(t.reference);
        std::string out = named != nullptr ? named->name : t.reference.name;
        if (!t.arguments.empty()) {
          out += "<";
          for (std::size_t i = 0; i < t.arguments.size(); ++i) {
            if (i > 0) out += ", ";
            out += type(t.arguments[i]);
          }
          out += ">";
        }
        return out;
      }
    }
    return "unknown";
  }

  std::string fields_inline(const std::vector<FieldDescription>& fields) const {
    std::string out;
    for (const auto& f : fields) out += "; " + field_name(f) + ": " + type(f.type);
    return out;
  }

  std::string field_name(const FieldDescription& f) const { return f.optional ? f.name + "?" : f.name; }

  std::string named(const NamedType& t) const {
    std::string out = doc_comment(t.doc, "");
    out += "export type " + t.name + " =";
    if (const auto* record = std::get_if<StructShape>(&t.shape)) {
      out += " {\n";
      for (const auto& f : record->fields) {
        out += doc_comment(f.doc, "  ");
        out += "  " + field_name(f) + ": " + type(f.type) + ";\n";
      }
      return out + "};\n";
    }
    const auto& choice = std::get<EnumShape>(t.shape);
    for (const auto& v : choice.variants) {
      out += "\n" + doc_comment(v.doc, "  ");
      if (!choice.tag) {
        out += "  | \"" + v.name + "\"";
      } else {
        out += "  | { " + *choice.tag + ": \"" + v.name + "\"" + fields_inline(v.fields) + " }";
      }
    }
    return out + ";\n";
  }

  std::string function(const CommandDescription& c) const {
    std::string parameters;
    std::string keys;
    for (const auto& a : c.arguments) {
      const std::string key = lower_camel(a.name);
      if (!parameters.empty()) parameters += ", ";
      parameters += key + ": " + type(a.type);
      if (!keys.empty()) keys += ", ";
      keys += key;
    }
    const std::string value = type(c.result.ok);
    const std::string call = "invoke<" + value + ">(\"" + c.name + "\"" +
                             (keys.empty() ? "" : ", { " + keys + " }") + ")";
    std::string out = doc_comment(c.doc, "  ");
    out += "  async " + lower_camel(c.name) + "(" + parameters + "): Promise<";
    if (c.result.fallible()) {
      out += "Result<" + value + ", CommandRejection>> {\n    return await envelope(" + call +
             ");\n  },\n";
    } else {
      out += value + "> {\n    return await " + call + ";\n  },\n";
    }
    return out;
  }

 private:
  const TypeRegistry& types_;
};

}  // namespace

std::string render_typescript(const std::vector<CommandDescription>& commands,
                              const TypeRegistry& types) {
  const Renderer render(types);
  std::string out(kPreamble);
  out += "\n/** One function per command of the back end, in registration order. */\n";
  out += "export const commands = {\n";
  for (const auto& c : commands) out += render.function(c);
  out += "};\n";
  for (const NamedType* t : types.types()) {
    // The generic channel type is the bridge's own class, imported above.
    if (!t->generics.empty()) continue;
    out += "\n" + render.named(*t);
  }
  return out;
}

std::string generate_bindings() {
  TypeRegistry types;
  const auto commands = collect_command_metadata(types);
  return render_typescript(commands, types);
}

}  // namespace tallowbee::bindings
