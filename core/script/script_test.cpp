/*
 * Runs small scripts through the engine and checks either the value they give or the error they
 * stop with. Most checks go through run_body or run_source, which compile a script and call its
 * main; shown then turns the value into "type:text" for comparison. Two tables feed the
 * parameterized tests, one for values and one for error kinds. Separate tests cover what the host
 * passes in, error texts and positions, the limits of a run, a script damaged at every byte, and
 * the UTF-8 helpers. Tests share no program, so their order does not matter.
 */
#include "core/download_policy/default_script.hpp"
#include "core/script/program.hpp"
#include "core/script/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantro_core::script {
namespace {

using ::testing::HasSubstr;

// "type:text" of a value, strings inside arrays and maps quoted.
std::string shown(const Value& v) {
    // The type name in front keeps apart values with equal text: the integer 1 gives "i64:1" and
    // the string "1" gives "string:1". A string at the top level stays unquoted, because
    // append_text adds quotes only inside arrays and maps.
    std::string text;
    std::uint64_t work = 0;
    // The work count is needed for the call but not looked at. On failure the text may be cut
    // short, so this is reported before any comparison uses it.
    EXPECT_TRUE(append_text(text, v, 1 << 20, work)) << "the text of a test value fits in 1 MiB";
    return std::string(v.type_name()) + ":" + text;
}

// Compile errors and run-time errors come back through the same return type, so a test can check a
// kind without knowing which stage found it. The script gets no host globals and no native
// functions; limits are given at compile time, not to the call.
std::expected<Value, Error> run_source(std::string_view source, const Limits& limits = Limits{}) {
    auto program = Program::compile(source, {}, {}, limits);
    if (!program) return std::unexpected(program.error());
    return program->call("main", {});
}

// A short readable name for a case in test listings: the letters, digits
// and blanks of its source.
std::string case_name(std::string_view source) {
    // Each run of other characters becomes one blank and none is put in front, so "1 + 2 * 3" is
    // listed as "1 2 3". A blank at the end stays: "1;" gives "1 ". Bytes outside ASCII count as
    // other characters, so the name is plain ASCII even for sources with accents or invalid bytes.
    std::string name;
    for (char c : source) {
        if (name.size() == 48) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (!name.empty() && name.back() != ' ') {
            name += ' ';
        }
    }
    return name;
}

// Runs `body` as the body of `fn main()`.
std::expected<Value, Error> run_body(const std::string& body, const Limits& limits = Limits{}) {
    return run_source("fn main() {\n" + body + "\n}", limits);
}

// One row of the value table: statements for the body of main, and the result in the form that
// shown writes.
struct ValueCase {
    std::string body;
    std::string expected;
    // GoogleTest finds this overload through the type of its argument and uses it when it prints
    // the parameter, in place of a dump of the object's bytes.
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << case_name(c.body); }
};

class ProgramValues : public ::testing::TestWithParam<ValueCase> {};

// The ASSERT has to come first: reading *result when it holds an error is undefined, and ASSERT
// leaves the test at once where EXPECT would go on.
TEST_P(ProgramValues, GiveTheirValue) {
    const auto result = run_body(GetParam().body);
    ASSERT_TRUE(result.has_value()) << GetParam().body << "\n" << result.error().text();
    EXPECT_EQ(shown(*result), GetParam().expected) << GetParam().body;
}

// Some rows pin down more than they seem to. Division and remainder cut toward zero: 7 / 2 + -7 %
// 3 is 3 + -1 = 2. The smallest integer is written as -9223372036854775807 - 1 because the literal
// 9223372036854775808 is refused. The assignment chain goes 5, 7, 21, 20, 5, 2. The loop with
// continue at 5 and break at 8 adds 0+1+2+3+4+6+7 = 23. Arrays act as values: pushing to b leaves
// a at one item, giving 1 * 10 + 2 = 12, and a for loop walks the items present when it began.
INSTANTIATE_TEST_SUITE_P(
    Interpreter, ProgramValues,
    ::testing::Values(
        // arithmetic and precedence
        ValueCase{"1 + 2 * 3", "i64:7"}, ValueCase{"(1 + 2) * 3", "i64:9"},
        ValueCase{"7 / 2 + -7 % 3", "i64:2"}, ValueCase{"10 - 2 - 3", "i64:5"},
        ValueCase{"-9223372036854775807 - 1", "i64:-9223372036854775808"},
        ValueCase{"0x1F + 1_000", "i64:1031"},
        // strings joined with strings, integers and booleans on either side
        ValueCase{R"("a" + 1 + true)", "string:a1true"}, ValueCase{R"(2024 + "-" + 7)", "string:2024-7"},
        ValueCase{R"("a\tb\u{e9}\x41\"\u00e8")", "string:a\tbéA\"è"},
        // comparisons and boolean logic with short-circuit
        ValueCase{R"("x" == "x" && 1 < 2 || false)", "bool:true"},
        ValueCase{R"("abc" < "abd" && 2 >= 2 && 3 != 4 && !(1 > 2))", "bool:true"},
        ValueCase{"false && 1 / 0 == 0", "bool:false"}, ValueCase{"true || 1 / 0 == 0", "bool:true"},
        ValueCase{R"([1, "a"] == [1, "a"] && #{a: 1} != #{a: 2} && 1 != "1")", "bool:true"},
        // variables, constants, assignment, shadowing
        ValueCase{"let x = 5; x += 2; x *= 3; x -= 1; x /= 4; x %= 3; x", "i64:2"},
        ValueCase{"let x = 1; let x = x + 1; x", "i64:2"}, ValueCase{"const K = 3; K * K", "i64:9"},
        ValueCase{"let x; x", "():()"}, ValueCase{"()", "():()"},
        // if/else chains as expressions, block values
        ValueCase{R"(if 1 > 2 { "a" } else if 2 > 1 { "b" } else { "c" })", "string:b"},
        ValueCase{"let v = if false { 1 }; v", "():()"},
        ValueCase{"let x = { let y = 2; y * 3 }; x", "i64:6"}, ValueCase{"1;", "():()"},
        // loops
        ValueCase{"let s = 0; for i in 1..=4 { s += i; } s", "i64:10"},
        ValueCase{"let s = 0; for i in 3..1 { s += i; } s", "i64:0"},
        ValueCase{"let s = 0; for i in 0..10 { if i == 5 { continue; } if i == 8 { break; } s += i; } s", "i64:23"},
        ValueCase{R"(let s = ""; for c in "héj" { s = c + s; } s)", "string:jéh"},
        ValueCase{"let s = 0; for x in [1, 2, 3] { s = s * 10 + x; } s", "i64:123"},
        ValueCase{"let n = 0; loop { n += 1; if n == 3 { break; } } n", "i64:3"},
        ValueCase{"let i = 0; let s = 0; while i < 10 { i += 1; if i % 2 == 0 { continue; } s += i; } s", "i64:25"},
        // arrays
        ValueCase{"let a = [1, [2, 3]]; a[1][0] = 9; a.push(4); a", R"(array:[1, [9, 3], 4])"},
        ValueCase{"[1, 2, 3][-1]", "i64:3"}, ValueCase{"let a = [1]; let b = a; b.push(2); a.len() * 10 + b.len()", "i64:12"},
        ValueCase{"let a = [1, 2]; for x in a { a.push(x); } a", "array:[1, 2, 1, 2]"},
        ValueCase{"[1] + [2, 3]", "array:[1, 2, 3]"}, ValueCase{R"([1, "x"].contains("x"))", "bool:true"},
        // maps: `.` and index reads, a missing entry reads as ()
        ValueCase{R"(let m = #{a: 1, "b c": 2}; m.d = 3; m["a"] += 10; m)", R"(map:#{"a": 11, "b c": 2, "d": 3})"},
        ValueCase{"#{a: 1}.b", "():()"}, ValueCase{"let m = #{a: #{b: 1}}; m.a.b = 2; m.a.b", "i64:2"},
        ValueCase{"#{b: 2, a: 1}.keys()", R"(array:["a", "b"])"},
        ValueCase{"#{b: 2, a: 1}.values()", "array:[1, 2]"},
        ValueCase{R"(#{a: 1}.contains("a") && #{}.is_empty())", "bool:true"},
        // string methods, positions in characters
        ValueCase{R"("héllo".len() + len("abc"))", "i64:8"},
        ValueCase{R"("  Été ÿ ".trim().to_upper())", "string:ÉTÉ Ÿ"},
        ValueCase{R"("ÀB Ωмир".to_lower())", "string:àb ωмир"},
        ValueCase{R"("a-b-c".replace("-", "/"))", "string:a/b/c"},
        ValueCase{R"("a,b,,c".split(","))", R"(array:["a", "b", "", "c"])"},
        ValueCase{R"("hé".split(""))", R"(array:["h", "é"])"},
        ValueCase{R"("photo.jpg".ends_with(".jpg") && "photo".starts_with("ph") && "x".contains(""))", "bool:true"},
        ValueCase{R"("héllo".index_of("l") * 10 + "abc".index_of("z"))", "i64:19"},
        ValueCase{R"("héllo".sub_string(1, 3) + "|" + "héllo".sub_string(-2) + "|" + "abc".sub_string(5))",
                  "string:éll|lo|"},
        ValueCase{R"("abc"[1] + "héllo"[-4])", "string:bé"},
        ValueCase{R"(42.to_string().len())", "i64:2"},
        ValueCase{R"([1, "a", ()].to_string())", R"(string:[1, "a", ()])"},
        ValueCase{R"(type_of(()) + type_of(1) + type_of("") + type_of([]) + type_of(#{}) + type_of(true))",
                  "string:()i64stringarraymapbool"},
        // comments
        ValueCase{"/* outer /* inner */ still comment */ 1 // the rest\n + 1", "i64:2"}));

// In a method call the receiver becomes the first parameter, so "".twice_len("abc") runs with s =
// "" and t = "abc" and measures "abcabc" as 6. With fact(5) = 120 the sum is 126. Both functions
// stand after main, so calls cannot depend on definition order.
TEST(Interpreter, FunctionsAreCalledBeforeTheirDefinitionAndAsMethods) {
    const auto result = run_source(R"(
        fn main() { fact(5) + "".twice_len("abc") }
        fn fact(n) { if n <= 1 { return 1; } n * fact(n - 1) }
        fn twice_len(s, t) { (s + t + t).len() }
    )");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(shown(*result), "i64:126");
}

// With g = 7 and k = 1 the function gives 7 * 2 + 1 = 15.
TEST(Interpreter, FunctionsSeeTheGlobalsButNotTheirCallersVariables) {
    const auto globals_seen = run_source("let g = 7; const k = 1; fn f() { g * 2 + k } fn main() { f() }");
    ASSERT_TRUE(globals_seen.has_value()) << globals_seen.error().text();
    EXPECT_EQ(shown(*globals_seen), "i64:15");

    // If a function could look into its caller's scope, f would find local and give 1; the name
    // must be unknown there.
    const auto callers_hidden = run_source("fn f() { local } fn main() { let local = 1; f() }");
    ASSERT_FALSE(callers_hidden.has_value());
    EXPECT_EQ(callers_hidden.error().kind, ErrorKind::VariableNotFound);
}

TEST(Interpreter, HostGlobalsAndNativesAreOffered) {
    // Names are given when compiling and values when calling, matched by position: "root" gets the
    // first entry of globals and "photo" the second.
    const std::string_view names[] = {"root", "photo"};
    // The number is the count of arguments the function takes. Returning nullopt means that it
    // does not accept these argument types, which the script sees as a missing function, as the
    // call to bad checks below.
    const NativeFunction shout{"shout", 1, [](std::span<const Value> args) -> std::optional<Value> {
                                   if (args[0].type() != Type::String) return std::nullopt;
                                   return Value::string(args[0].as_string() + "!");
                               }};
    auto program = Program::compile(
        R"(fn main() { root = root + "/x"; root + shout(photo.name) } fn bad() { shout(1) })", names, {shout},
        Limits{});
    ASSERT_TRUE(program.has_value()) << program.error().text();
    const Value globals[] = {Value::string("/r"), Value::map({{"name", Value::string("p")}})};
    // Each run starts from root = "/r", sets it to "/r/x" and appends "p!", giving "/r/xp!". If
    // the assignment outlived the run, the second pass would give "/r/x/xp!".
    for (int run = 0; run < 2; ++run) {  // a run's changes do not reach the next run
        const auto result = program->call("main", globals);
        ASSERT_TRUE(result.has_value()) << result.error().text();
        EXPECT_EQ(shown(*result), "string:/r/xp!");
    }
    // shout exists, but its nullopt for an integer is reported with the types of the arguments, so
    // the message shows why no function matched.
    const auto refused = program->call("bad", globals);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::FunctionNotFound);
    EXPECT_EQ(refused.error().message, "Function not found: shout(i64)");

    // The host asks for this function, so there is no place in the source to name and the text
    // ends without a line and position.
    const auto missing = program->call("nothing", globals);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "Function not found: nothing()");
}

// One row of the error table. Unlike ValueCase it holds a whole script, so a row can have globals,
// several functions or broken text outside main.
struct ErrorCase {
    std::string source;  // a whole script; its `main` is called
    ErrorKind kind;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << case_name(c.source); }
};

class ProgramErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProgramErrors, FailWithTheirKind) {
    const auto result = run_source(GetParam().source);
    // The streamed part is evaluated only when the assertion fails, which is just when result
    // holds a value, so reading *result here is valid.
    ASSERT_FALSE(result.has_value()) << GetParam().source << " gave " << shown(*result);
    EXPECT_EQ(result.error().kind, GetParam().kind) << GetParam().source << "\n" << result.error().text();
    // Lines count from 1, so 0 would mean that the error carries no place in the source. Each
    // error in the table must name one.
    EXPECT_GT(result.error().line, 0u) << result.error().text();
    EXPECT_FALSE(result.error().message.empty());
}

// Integer rows sit right at the edge of 64 bits: 4611686018427387904 * 2 is 2^63, one above the
// largest value, and -9223372036854775807 - 2 is one below the smallest. Dividing the smallest
// value by -1 would also give 2^63, and its remainder is refused too. Assigning to a constant is
// found when compiling, but changing one through A.push(2) only when running. In the row that
// calls g() between the functions and the last let, the global statements run in order, so late
// does not exist yet when g reads it.
INSTANTIATE_TEST_SUITE_P(
    Interpreter, ProgramErrors,
    ::testing::Values(
        // compile errors
        ErrorCase{"fn main() { let = 5; }", ErrorKind::Syntax},
        ErrorCase{"fn main() { 1 + }", ErrorKind::Syntax},
        ErrorCase{"fn main() { \"open }", ErrorKind::Syntax},
        ErrorCase{"fn main() { 1 2 }", ErrorKind::Syntax},
        ErrorCase{"fn main() { fn inner() {} }", ErrorKind::Syntax},
        ErrorCase{"fn main() { break; }", ErrorKind::Syntax},
        ErrorCase{"return 1;", ErrorKind::Syntax},
        ErrorCase{"fn main() { 1.5 }", ErrorKind::Syntax},
        ErrorCase{"fn main() { 9223372036854775808 }", ErrorKind::Syntax},
        ErrorCase{"fn main() { \"\\q\" }", ErrorKind::Syntax},
        ErrorCase{"fn main() { 5 = 3; }", ErrorKind::Syntax},
        ErrorCase{"const K = 1; fn main() { K = 2; }", ErrorKind::Syntax},
        ErrorCase{"fn main() { const K = 1; K += 2; }", ErrorKind::Syntax},
        ErrorCase{"fn f(a, a) {} fn main() {}", ErrorKind::Syntax},
        ErrorCase{"fn main() {} fn main() {}", ErrorKind::Syntax},
        ErrorCase{"fn main() { #{a: 1, a: 2} }", ErrorKind::Syntax},
        ErrorCase{"fn main() { [1, 2 }", ErrorKind::Syntax},
        ErrorCase{"fn main() { @ }", ErrorKind::Syntax},
        ErrorCase{"fn main() { 1 } /* open", ErrorKind::Syntax},
        ErrorCase{"fn main() { \"\xff\" }", ErrorKind::Syntax},
        ErrorCase{"fn main() { let r = 0..2; }", ErrorKind::Syntax},
        // run-time errors
        ErrorCase{"fn main() { y }", ErrorKind::VariableNotFound},
        ErrorCase{"fn main() { y = 1; }", ErrorKind::VariableNotFound},
        ErrorCase{"fn main() { f() } fn g() { late } let late = 1;", ErrorKind::FunctionNotFound},
        ErrorCase{"fn main() { g() } fn g() { late } g(); let late = 1;", ErrorKind::VariableNotFound},
        ErrorCase{"fn main() { nope(1) }", ErrorKind::FunctionNotFound},
        ErrorCase{"fn main() { \"a\".sub_string(\"x\") }", ErrorKind::FunctionNotFound},
        ErrorCase{"fn main() { 5.len() }", ErrorKind::FunctionNotFound},
        ErrorCase{"fn main() { 1 + () }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { \"a\" - \"b\" }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { 1 < \"2\" }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { if 1 { 2 } }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { !5 }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { 1 && true }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { 5.x }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { [1][\"a\"] }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { let s = \"ab\"; s[0] = \"x\"; }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { for x in 5 {} }", ErrorKind::TypeMismatch},
        ErrorCase{"fn main() { 9223372036854775807 + 1 }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { -9223372036854775807 - 2 }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { 4611686018427387904 * 2 }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { 1 / 0 }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { 5 % 0 }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { (-9223372036854775807 - 1) / -1 }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { (-9223372036854775807 - 1) % -1 }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { let m = -9223372036854775807 - 1; -m }", ErrorKind::Arithmetic},
        ErrorCase{"fn main() { [1, 2][2] }", ErrorKind::IndexOutOfBounds},
        ErrorCase{"fn main() { let a = [1]; a[-2] = 0; }", ErrorKind::IndexOutOfBounds},
        ErrorCase{"fn main() { \"ab\"[5] }", ErrorKind::IndexOutOfBounds},
        ErrorCase{"fn main() { throw \"stop\"; }", ErrorKind::Thrown},
        ErrorCase{"const A = [1]; fn main() { A.push(2); }", ErrorKind::ConstantChanged}));

// Positions count characters: two blanks, the three characters of the quoted é and the blanks
// around + put y at 9. Counting bytes would give 10, as é takes two.
TEST(Interpreter, ErrorTextsNameTheProblemLineAndCharacterPosition) {
    const auto result = run_source("fn main() {\n  \"é\" + y\n}");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "Variable not found: y (line 2, position 9)");

    // A thrown value becomes the message after it is evaluated, so "no " + 42 is reported as "no
    // 42". The place is that of the throw, the first character of the body run_body wraps.
    const auto thrown = run_body(R"(throw "no " + 42;)");
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().text(), "Runtime error: no 42 (line 2, position 1)");

    // The place is that of the token that was found instead of an expression: the semicolon is the
    // 11th character of its line.
    const auto syntax = run_source("fn main() {\n  let x = ;\n}");
    ASSERT_FALSE(syntax.has_value());
    EXPECT_EQ(syntax.error().text(), "Expected an expression but found ';' (line 2, position 11)");
}

// ---- limits: each one hit once, and the edge of the call limit -------------

TEST(Limits, CallsNestUpToTheLimit) {
    // main is the first level; f(6) .. f(0) are seven more.
    const auto deepest = run_source("fn f(n) { if n == 0 { 0 } else { f(n - 1) } } fn main() { f(6) }");
    ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
    // One call more: main and f(7) to f(0) make nine levels, one over the limit of 8.
    const auto too_deep = run_source("fn f(n) { if n == 0 { 0 } else { f(n - 1) } } fn main() { f(7) }");
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().kind, ErrorKind::CallsTooDeep);
    EXPECT_THAT(too_deep.error().message, HasSubstr("more than 8"));
}

// The limit is only shown to lie between the two depths: 50 brackets must work and 100 must not.
// The exact edge is not fixed here, so a modest change of the limit keeps this test passing.
TEST(Limits, ExpressionNesting) {
    const auto nested = [](int levels) {
        return run_body(std::string(static_cast<std::size_t>(levels), '(') + "1" +
                        std::string(static_cast<std::size_t>(levels), ')'));
    };
    EXPECT_TRUE(nested(50).has_value());
    const auto too_deep = nested(100);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().kind, ErrorKind::ExpressionTooDeep);

    // Long chains and deep blocks are bounded too, not only brackets.
    std::string chain = "1";
    // This joins 101 ones. Addition groups from the left, so each further + puts the expression so
    // far one level deeper, although the source has no brackets.
    for (int i = 0; i < 100; ++i) chain += " + 1";
    EXPECT_EQ(run_body(chain).error().kind, ErrorKind::ExpressionTooDeep);
    std::string blocks;
    for (int i = 0; i < 100; ++i) blocks += "if true { ";
    // The 100 closing braces match the 100 blocks opened above, so the source is well formed and
    // depth is the only reason to refuse it.
    blocks += "1" + std::string(100, '}');
    EXPECT_EQ(run_body(blocks).error().kind, ErrorKind::ExpressionTooDeep);
    // A million brackets fail cleanly instead of exhausting the stack.
    EXPECT_EQ(nested(1'000'000).error().kind, ErrorKind::ExpressionTooDeep);
}

// The loop body is empty, so each turn of the loop itself has to count as an operation; counting
// only statements would let it run forever.
TEST(Limits, OperationsStopAnEndlessLoop) {
    const auto endless = run_body("loop {}");
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().kind, ErrorKind::TooManyOperations);
    // The other side of the check: a thousand turns of an ordinary loop must stay within the
    // default budget.
    EXPECT_TRUE(run_body("let i = 0; while i < 1000 { i += 1; } i").has_value());
}

// The string doubles each turn: after 13 turns it has 8,192 bytes and the next would need 16,384,
// over the limit of 10,240. Doubling gets there in few operations, so the operation limit does not
// strike first.
TEST(Limits, StringLength) {
    const auto result = run_body(R"(let s = "a"; loop { s += s; })");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::StringTooLong);
    EXPECT_THAT(result.error().message, HasSubstr("10240 bytes"));
    // Exactly the limit is fine.
    const auto at_limit = run_body(R"(let s = "0123456789"; let t = ""; for i in 0..1024 { t += s; } t.len())");
    // 1,024 turns add 10 bytes each, which is 10,240 exactly. This separates "more than the limit"
    // from "the limit or more".
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text();
    EXPECT_EQ(shown(*at_limit), "i64:10240");
}

// As with strings, doubling reaches the item limit after few operations, so the error must be
// about the size of the array and not about the length of the run.
TEST(Limits, ArrayItems) {
    const auto result = run_body("let a = [1]; loop { a += a; }");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::ArrayTooLarge);
}

TEST(Limits, MapEntries) {
    // Filling 100,000 entries takes more operations than a run has, so a
    // smaller limit shows the check.
    Limits limits;
    // The loop writes the distinct keys "0" to "19", so the key "10" would be the eleventh entry
    // and goes over the limit.
    limits.max_map_entries = 10;
    const auto result = run_body("let m = #{}; for i in 0..20 { m[i.to_string()] = i; }", limits);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::MapTooLarge);
}

// Each turn wraps the old array in a new one, one level deeper while the number of items stays at
// one, so neither size nor item count can stop it.
TEST(Limits, DataNesting) {
    const auto result = run_body("let a = []; loop { a = [a]; }");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::DataTooDeep);
    // Here depth grows by writing into an existing array instead of building a new one, so the
    // check must also cover assignment to an index. Since arrays are values, a[0] = a stores the
    // old array and makes no cycle.
    const auto through_a_place = run_body("let a = [[]]; loop { a[0] = a; }");
    ASSERT_FALSE(through_a_place.has_value());
    EXPECT_EQ(through_a_place.error().kind, ErrorKind::DataTooDeep);
}

// Sixteen doublings turn one item into 2^16 = 65,536. The array in b is made with big + [] so that
// it has equal items in a box of its own; if both sides held the same box, equals would return
// true at once and count no work.
TEST(Limits, WorkOnSharedDataIsCounted) {
    // 65,536 references to one 50,000-item array compare as 3.2 billion items:
    // the comparison must run out of operations, not hang.
    const auto result = run_body(R"(
        let big = []; for i in 0..50000 { big.push(i); }
        let a = [big]; let b = [big + []];
        for i in 0..16 { a += a; b += b; }
        a == b
    )");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::TooManyOperations);
}

// Leaves out one byte at a time and runs what remains. Any outcome is accepted, since some
// deletions still leave a working script; the test asks that compile and call return and that
// errors have a message.
TEST(Robustness, EveryDeletionFromTheDefaultScriptGivesAValueOrAnError) {
    const std::string_view names[] = {"root_folder", "album", "photo", "author"};
    const std::string script(download_policy::default_script);
    for (std::size_t at = 0; at < script.size(); ++at) {
        // At the last byte, at + 1 equals the size, which substr allows and answers with an empty
        // string.
        const std::string damaged = script.substr(0, at) + script.substr(at + 1);
        auto program = Program::compile(damaged, names, {}, Limits{});
        if (!program) {
            EXPECT_FALSE(program.error().message.empty()) << at;
            // A script that does not compile has nothing to call, and reading program would be
            // undefined.
            continue;
        }
        // The four values follow the order of names: a string for root_folder and empty maps for
        // the rest, so entries read from them are missing and give ().
        const Value globals[] = {Value::string("/r"), Value::map({}), Value::map({}), Value::map({})};
        const auto result = program->call("get_download_location", globals);
        if (!result) {
            EXPECT_FALSE(result.error().message.empty()) << at;
        }
    }
}

TEST(Utf8, LossyConversionReplacesEachInvalidPart) {
    // The text holds characters of one, two, three and four bytes, so each length of encoding is
    // covered.
    EXPECT_TRUE(utf8::is_valid("héllo €𝄞"));
    EXPECT_FALSE(utf8::is_valid("\xC3"));
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));  // a surrogate
    // The literals are split because a \x escape takes as many hexadecimal digits as follow:
    // without the break, b would become part of \xFF. E2 82 is the start of a three-byte character
    // and gives one U+FFFD, not two.
    EXPECT_EQ(utf8::to_valid_lossy("a\xFF" "b\xE2\x82" "c"), "a\uFFFD" "b\uFFFD" "c");
    // Three bytes of a four-byte character cut short at the end also count as one invalid part.
    EXPECT_EQ(utf8::to_valid_lossy("\xF0\x9D\x84"), "\uFFFD");
    // No-break space, tab and ideographic space go from the ends, while the blank between x and y
    // stays.
    EXPECT_EQ(utf8::trim("\u00A0 x y\t\u3000"), "x y");
}

}  // namespace
}  // namespace vantro_core::script
