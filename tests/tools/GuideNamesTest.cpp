// The maintainers' guide (docs/ARCHITECTURE.md) cites files and types in backticks so that a reader can jump in;
// every one of them must exist in the tree, or the guide has gone stale. Code blocks are not checked.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The tree's root, from the fixtures folder this executable was built with (<root>/tests/fixtures).
fs::path SourceRoot() { return fs::path(CURBWARDEN_FIXTURES).parent_path().parent_path(); }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the sources declare: type (and namespace) names with the words of the files that define them, and every function name
// followed by '(' in a header. A hand lexer: comments and strings count as words too, which only ever lets more in.
struct Declarations {
  std::map<std::string, std::set<std::string>> typeWords;  // defined type -> every word of its defining files
  std::set<std::string> types;                             // class, struct, enum, alias or namespace
  std::set<std::string> calls;                             // identifiers written before '(' in a header
};

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void ScanFile(const std::string& text, bool header, Declarations* out) {
  struct Word {
    std::string text;
    char next;  // the first non-blank character after it
  };
  std::vector<Word> words;
  for (size_t i = 0; i < text.size();) {
    if (!IsWordChar(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && IsWordChar(text[end])) ++end;
    size_t after = end;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    words.push_back({text.substr(i, end - i), after < text.size() ? text[after] : '\0'});
    i = end;
  }
  std::set<std::string> defined;
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string& word = words[w].text;
    if (header && words[w].next == '(') out->calls.insert(word);
    if (w + 1 == words.size()) break;
    if (word == "using" && words[w + 1].next == '=') out->types.insert(words[w + 1].text);
    if (word == "namespace" && words[w + 1].next == '{') {
      out->types.insert(words[w + 1].text);
      defined.insert(words[w + 1].text);
    }
    if (word != "class" && word != "struct" && word != "union" && word != "enum") continue;
    size_t n = w + 1;
    if (word == "enum" && (words[n].text == "class" || words[n].text == "struct") && n + 1 < words.size()) ++n;
    out->types.insert(words[n].text);
    const char next = words[n].next;
    const bool final = n + 1 < words.size() && words[n + 1].text == "final";
    if (next == '{' || next == ':' || final) defined.insert(words[n].text);
  }
  for (const std::string& type : defined) {
    for (const Word& word : words) out->typeWords[type].insert(word.text);
  }
}

Declarations ScanSources(const fs::path& root) {
  Declarations out;
  for (const char* folder : {"src", "tools"}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      ScanFile(ReadText(entry.path()), extension == ".h", &out);
    }
  }
  return out;
}

// The backticked texts of a Markdown text outside fenced code blocks.
std::vector<std::string> CitedNames(const std::string& markdown) {
  std::vector<std::string> names;
  bool fenced = false;
  size_t start = 0;
  while (start < markdown.size()) {
    size_t end = markdown.find('\n', start);
    if (end == std::string::npos) end = markdown.size();
    const std::string line = markdown.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 3, "```") == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
      const size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      names.push_back(line.substr(open + 1, close - open - 1));
      open = close + 1;
    }
  }
  return names;
}

bool IsIdentifier(const std::string& text) { return std::regex_match(text, std::regex(R"([A-Za-z_]\w*)")); }

// Why a cited text names nothing in the tree; empty when it does. A text with '/' or a file extension is a path
// under the root (a trailing '/' for a folder); "Name" is a type; "Name()" a function declared in a header;
// "Type::member" or "Type::member()" a member written in a file that defines Type.
std::string Problem(const std::string& cited, const fs::path& root, const Declarations& declarations) {
  static const std::regex kFile(R"(.*\.(h|cpp|c|md|sh|txt|py|cmake|scene|dict)$)");
  if (cited.find('/') != std::string::npos || std::regex_match(cited, kFile)) {
    std::error_code error;
    return fs::exists(root / cited, error) ? "" : "no such path";
  }
  std::string name = cited;
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "()") == 0) name.resize(name.size() - 2);
  const size_t scope = name.find("::");
  if (scope != std::string::npos) {
    const std::string type = name.substr(0, scope);
    const std::string member = name.substr(scope + 2);
    if (!IsIdentifier(type) || !IsIdentifier(member)) return "not a name";
    auto defining = declarations.typeWords.find(type);
    if (defining == declarations.typeWords.end()) return "no type " + type;
    return defining->second.count(member) ? "" : "no member " + member + " in " + type;
  }
  if (!IsIdentifier(name)) return "not a path or a name";
  if (name != cited) return declarations.calls.count(name) ? "" : "no function";
  return declarations.types.count(name) ? "" : "no type";
}

std::vector<std::string> Problems(const std::string& markdown, const fs::path& root,
                                  const Declarations& declarations) {
  std::vector<std::string> problems;
  for (const std::string& cited : CitedNames(markdown)) {
    const std::string problem = Problem(cited, root, declarations);
    if (!problem.empty()) problems.push_back(cited + ": " + problem);
  }
  return problems;
}

const Declarations& TreeDeclarations() {
  static const Declarations declarations = ScanSources(SourceRoot());
  return declarations;
}

TEST(GuideNames, EveryCitedPathAndNameExists) {
  const fs::path guide = SourceRoot() / "docs" / "ARCHITECTURE.md";
  const std::string text = ReadText(guide);
  ASSERT_FALSE(text.empty()) << "no guide at " << guide;
  const std::vector<std::string> cited = CitedNames(text);
  EXPECT_GT(cited.size(), 100u) << "the guide cites hardly anything";
  for (const std::string& problem : Problems(text, SourceRoot(), TreeDeclarations())) ADD_FAILURE() << problem;
}

// A port replaces the simulated platform and, the guide says, nothing but the files it lists as reaching it: those
// must be exactly the files outside src/vuro that include it.
TEST(GuideNames, PlatformIsReachedOnlyFromTheFilesListed) {
  const std::string text = ReadText(SourceRoot() / "docs" / "ARCHITECTURE.md");
  const size_t begin = text.find("## 6. The simulated platform");
  const size_t end = text.find("\n## 7.", begin);
  ASSERT_NE(std::string::npos, begin);
  ASSERT_NE(std::string::npos, end);
  std::set<std::string> listed;
  std::istringstream lines(text.substr(begin, end - begin));
  for (std::string line; std::getline(lines, line);) {
    const size_t lastCell = line.rfind('|', line.size() >= 2 ? line.size() - 2 : 0);
    if (line.empty() || line[0] != '|' || lastCell == std::string::npos) continue;
    for (const std::string& cited : CitedNames(line.substr(lastCell))) {
      if (cited.compare(0, 4, "src/") == 0) listed.insert(cited);
    }
  }
  std::set<std::string> including;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(SourceRoot() / "src")) {
    const std::string relative = fs::relative(entry.path(), SourceRoot()).generic_string();
    if (!entry.is_regular_file() || relative.compare(0, 9, "src/vuro/") == 0) continue;
    if (ReadText(entry.path()).find("#include \"vuro/") != std::string::npos) including.insert(relative);
  }
  EXPECT_FALSE(including.empty());
  EXPECT_EQ(including, listed);
}

// The guide's start table against `Application::Start`: its rows cover the steps the code's comments number ("// 9.",
// "// 14-15."), in order and without splitting one, and every function a row cites ("Type::Member", "Name()") is
// called within that row's steps, so a call moved to another step moves its row too.
TEST(GuideNames, StartStepsAreWhereApplicationStartTakesThem) {
  const std::string guide = ReadText(SourceRoot() / "docs" / "ARCHITECTURE.md");
  const std::string code = ReadText(SourceRoot() / "src" / "app" / "Application.cpp");
  const size_t bodyStart = code.find("bool Application::Start(");
  ASSERT_NE(std::string::npos, bodyStart);
  const std::string body = code.substr(bodyStart, code.find("\n}\n", bodyStart) - bodyStart);
  struct Step {
    int first;
    int last;
    size_t at;  // where its comment is in the body
  };
  std::vector<Step> steps;
  static const std::regex kStepComment(R"(\n\s*// (\d+)(?:-(\d+))?\.\s)");
  for (std::sregex_iterator m(body.begin(), body.end(), kStepComment), end; m != end; ++m) {
    const int first = std::stoi((*m)[1]);
    steps.push_back({first, (*m)[2].matched ? std::stoi((*m)[2]) : first, static_cast<size_t>(m->position())});
  }
  ASSERT_GT(steps.size(), 20u) << "no numbered steps in Application::Start";
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(i == 0 ? 1 : steps[i - 1].last + 1, steps[i].first) << "the code's steps are not in order";
  }

  const size_t table = guide.find("| step | what | why there |");
  ASSERT_NE(std::string::npos, table);
  std::istringstream lines(guide.substr(table, guide.find("\n\n", table) - table));
  static const std::regex kRow(R"(\| (\d+)(?:-(\d+))? \| (.*?) \|.*)");
  int next = 1;
  for (std::string line; std::getline(lines, line);) {
    std::smatch row;
    if (!std::regex_match(line, row, kRow)) continue;
    const int first = std::stoi(row[1]);
    const int last = row[2].matched ? std::stoi(row[2]) : first;
    EXPECT_EQ(next, first) << line;
    next = last + 1;
    // The row's span: from the comment that opens its first step to the one that opens the step after its last.
    size_t from = std::string::npos;
    size_t to = body.size();
    for (const Step& step : steps) {
      if (step.first == first) from = step.at;
      if (step.first == last + 1) to = step.at;
    }
    ASSERT_NE(std::string::npos, from) << "no step of the code begins at " << first << ": " << line;
    EXPECT_TRUE(to == body.size() ? last == steps.back().last : true) << "no step of the code begins after " << last;
    const std::string span = body.substr(from, to - from);
    for (std::string cited : CitedNames(row[3].str())) {
      const bool call = cited.size() > 2 && cited.compare(cited.size() - 2, 2, "()") == 0;
      if (call) cited.resize(cited.size() - 2);
      const size_t scope = cited.find("::");
      if (!call && scope == std::string::npos) continue;  // a type: where it is made is not a call
      const std::string name = scope == std::string::npos ? cited : cited.substr(scope + 2);
      EXPECT_TRUE(std::regex_search(span, std::regex("\\b" + name + "\\(")))
          << cited << " is not called in steps " << row[1] << (row[2].matched ? "-" + row[2].str() : "");
    }
  }
  EXPECT_EQ(steps.back().last + 1, next) << "the guide's start table stops before the code's last step";
}

// The check itself: what it must refuse and what it must let through, code blocks left alone.
TEST(GuideNames, RefusesWhatTheTreeDoesNotHave) {
  const struct {
    const char* cited;
    bool exists;
  } cases[] = {
      {"src/app/Application.cpp", true},
      {"src/vuro/", true},
      {"scripts/demo.sh", true},
      {"src/app/Nowhere.cpp", false},
      {"Application.cpp", false},  // a bare file name is not a path under the root
      {"Application", true},
      {"Application::Run", true},
      {"Application::Run()", true},
      {"Application::Sprint", false},
      {"NoSuchTypeAnywhere", false},
      {"ReplaceFileContents()", true},
      {"ReplaceFileContentz()", false},
      {"make demo", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.exists, Problem(c.cited, SourceRoot(), TreeDeclarations()).empty()) << c.cited;
  }
  const std::string markdown = "A `NoSuchTypeAnywhere` here.\n```\n`AlsoMissing` in a code block\n```\n";
  const std::vector<std::string> problems = Problems(markdown, SourceRoot(), TreeDeclarations());
  ASSERT_EQ(1u, problems.size());
  EXPECT_EQ(0u, problems[0].find("NoSuchTypeAnywhere"));
}

}  // namespace
