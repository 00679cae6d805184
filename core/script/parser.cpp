// The parser: tokens to the resolved tree of ast.hpp, and Program::compile.
//
// Local variables get frame slots as they are declared; names that are not
// local are resolved once the whole script is read, against the global
// variables (the host's and the top level's `let`/`const`), and calls
// against the script's functions (declared anywhere at the top level), the
// host's native functions and the built-in methods.

#include "core/script/ast.hpp"
#include "core/script/lexer.hpp"
#include "core/script/program.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace vantro_core::script {

namespace detail {
// Takes just the name: the number of arguments plays no part in finding a built-in method.
Builtin builtin_named(std::string_view name);
}

namespace {

using detail::Builtin;
using detail::Function;
using detail::Node;
using detail::NodeKind;
using detail::NodePtr;
using detail::Op;

// A declared local and its place in the frame. Shadowed names keep their own entries, so the outer
// variable is found again once the inner one is forgotten.
struct LocalName {
    std::string name;
    std::uint32_t slot;
    bool constant;
};

struct GlobalName {
    std::string name;
    bool constant;
};

// The variables of the code being read: one function's, or the top level's.
struct FrameScope {
    // Decides whether `return` is allowed and whether `let` outside a block makes a global.
    bool top_level = false;
    std::vector<LocalName> names;  // in scope, innermost last
    // The last position in each list is the innermost declaration. Lists that become empty are
    // erased, so a name that is present has at least one entry.
    std::map<std::string, std::vector<std::size_t>, std::less<>> by_name;  // positions in `names`
    // The next free slot. It goes back when a block ends, so blocks that follow one another share
    // slots, while max_slots keeps the peak that the frame must hold. Two sibling blocks with one
    // variable each need one slot, not two.
    std::uint32_t next_slot = 0;
    std::uint32_t max_slots = 0;
    std::uint32_t block_depth = 0;
    std::uint32_t loop_depth = 0;
};

// A recursive descent parser that writes its result into the CompiledScript it is given. Parsing
// and resolving are separate steps: names and calls that may refer to something further down are
// noted as node pointers, and resolve() fills them in at the end. The pointers stay good because
// nodes live on the heap and only their owning pointers move. Parse methods return null or false
// on failure, with the reason in error_, and each caller must stop at once. An instance is meant
// for one run().
class Parser {
public:
    Parser(std::vector<Token> tokens, detail::CompiledScript& out, std::span<const std::string_view> globals)
        : tokens_(std::move(tokens)), out_(out) {
        // The host's variables are declared before any of the script's, so they hold the lowest
        // global slots, in the order given.
        for (std::string_view name : globals) declare_global(std::string(name), false);
        out_.host_globals = static_cast<std::uint32_t>(globals_.size());
    }

    // Functions are taken out of the statement list and stored separately, so a definition runs
    // nothing at its place. Returns nothing on success. After an error the output is only partly
    // filled.
    [[nodiscard]] std::optional<Error> run() {
        frame_.top_level = true;
        auto top = make(NodeKind::Block, peek());
        while (!check(Tok::End)) {
            if (check(Tok::Fn)) {
                if (!parse_function()) return error_;
                continue;
            }
            bool ends_with_block = false;
            NodePtr statement = parse_statement(ends_with_block);
            if (!statement) {
                // Null alone does not mean failure: a lone ';' gives null too, and error_ tells
                // them apart.
                if (error_) return error_;
                continue;  // an empty statement
            }
            top->list.push_back(std::move(statement));
            // The last statement of the script may leave out its ';'.
            if (!ends_with_block && !accept(Tok::Semicolon) && !check(Tok::End)) {
                return fail_expected("';'");
            }
        }
        if (!seal(top)) return error_;
        out_.top_level = std::move(top);
        out_.top_level_slots = frame_.max_slots;
        // Must wait until the whole script is read, since a function may use a global or call a
        // function that comes later.
        if (!resolve()) return error_;
        return std::nullopt;
    }

private:
    // ---- tokens --------------------------------------------------------
    const Token& peek(std::size_t ahead = 0) const {
        // Looking past the end gives the last token, which is the End token that tokenize puts
        // there. The list must not be empty, or the subtraction would wrap around.
        return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
    }
    bool check(Tok kind) const { return peek().kind == kind; }
    // Does not move past the End token, so repeated calls at the end are harmless. The reference
    // stays valid during the whole parse because the token list does not change after
    // construction.
    const Token& next() {
        const Token& t = peek();
        if (at_ < tokens_.size() - 1) ++at_;
        return t;
    }
    bool accept(Tok kind) {
        if (!check(kind)) return false;
        next();
        return true;
    }

    static std::string shown(const Token& t) {
        switch (t.kind) {
            case Tok::Ident: return fmt::format("'{}'", t.text);
            // Shows the value and not the spelling: `0x10` appears as '16'.
            case Tok::Int: return fmt::format("'{}'", t.int_value);
            case Tok::String: return "a string";
            default: return describe(t.kind);
        }
    }

    // ---- errors --------------------------------------------------------
    std::nullptr_t fail(const Token& at, std::string message, ErrorKind kind = ErrorKind::Syntax) {
        if (!error_) error_ = Error{kind, std::move(message), at.line, at.position};
        return nullptr;
    }
    // Returns the stored error, which suits run(). Other callers discard it and return null or
    // false through the comma operator.
    std::optional<Error> fail_expected(std::string_view what) {
        fail(peek(), fmt::format("Expected {} but found {}", what, shown(peek())));
        return error_;
    }
    [[nodiscard]] bool expect(Tok kind) {
        if (accept(kind)) return true;
        fail(peek(), fmt::format("Expected {} but found {}", describe(kind), shown(peek())));
        return false;
    }

    // Bounds the parser's own recursion; see also seal().
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : parser(p) { ++parser.depth_; }
        ~DepthGuard() { --parser.depth_; }
        [[nodiscard]] bool ok(const Token& at) {
            // A depth equal to the limit still passes; the next level fails.
            if (parser.depth_ <= parser.out_.limits.max_expression_depth) return true;
            parser.fail_too_deep(at);
            return false;
        }
        Parser& parser;
    };
    void fail_too_deep(const Token& at) {
        fail(at, fmt::format("Expression nested too deeply (more than {} levels)",
                             out_.limits.max_expression_depth),
             ErrorKind::ExpressionTooDeep);
    }

    // ---- nodes ---------------------------------------------------------
    static NodePtr make(NodeKind kind, const Token& at) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->line = at.line;
        node->position = at.position;
        return node;
    }

    // Records the node's height and refuses a tree deeper than the limit, so
    // that running, copying and freeing it never recurse far.
    [[nodiscard]] bool seal(NodePtr& node) {
        std::uint32_t below = 0;
        for (const NodePtr* child : {&node->a, &node->b, &node->c}) {
            if (*child) below = std::max(below, (*child)->height);
        }
        // Entries of the list must not be null, unlike a, b and c, which may be unset.
        for (const NodePtr& child : node->list) below = std::max(below, child->height);
        node->height = below + 1;
        if (node->height > out_.limits.max_expression_depth) {
            // The node keeps only its line and position, so a token is put together to carry them
            // to fail().
            fail(Token{Tok::End, node->line, node->position, {}, 0},
                 fmt::format("Expression nested too deeply (more than {} levels)",
                             out_.limits.max_expression_depth),
                 ErrorKind::ExpressionTooDeep);
            return false;
        }
        return true;
    }

    // ---- scopes --------------------------------------------------------
    std::uint32_t declare_global(std::string name, bool constant) {
        if (auto found = global_slots_.find(name); found != global_slots_.end()) {
            globals_[found->second].constant = constant;
            return found->second;
        }
        const auto slot = static_cast<std::uint32_t>(globals_.size());
        global_slots_.emplace(name, slot);
        globals_.push_back(GlobalName{std::move(name), constant});
        return slot;
    }

    // Gives a fresh slot even if the name exists in the same scope: after `let x = 1; let x = 2;`
    // there are two slots, and x means the second.
    std::uint32_t declare_local(std::string name, bool constant) {
        const std::uint32_t slot = frame_.next_slot++;
        frame_.max_slots = std::max(frame_.max_slots, frame_.next_slot);
        // The name is used as a key and its position taken before the next line moves the string
        // and makes the list longer.
        frame_.by_name[name].push_back(frame_.names.size());
        frame_.names.push_back(LocalName{std::move(name), slot, constant});
        return slot;
    }

    // The pointer is good only until the next declaration, which may move the list.
    const LocalName* find_local(std::string_view name) const {
        const auto found = frame_.by_name.find(name);
        if (found == frame_.by_name.end()) return nullptr;
        return &frame_.names[found->second.back()];
    }

    // Leaves a scope: forgets the names declared since `names_before`.
    void forget_locals(std::size_t names_before) {
        while (frame_.names.size() > names_before) {
            // Names leave in the reverse order of their declaration, so the last position in the
            // name's list is the one being removed.
            auto found = frame_.by_name.find(frame_.names.back().name);
            found->second.pop_back();
            if (found->second.empty()) frame_.by_name.erase(found);
            frame_.names.pop_back();
        }
    }

    // A local in scope wins and is settled at once, as locals must be declared before use.
    // Anything else is taken for a global and left to resolve(), even if no such global is known
    // yet.
    NodePtr variable(const Token& at) {
        if (const LocalName* local = find_local(at.text)) {
            auto node = make(NodeKind::Local, at);
            node->slot = local->slot;
            node->flag = local->constant;
            node->name = at.text;
            return node;
        }
        auto node = make(NodeKind::Global, at);
        node->name = at.text;
        pending_globals_.push_back(node.get());
        return node;
    }

    // ---- top level -----------------------------------------------------
    [[nodiscard]] bool parse_function() {
        const Token& fn = next();
        if (!check(Tok::Ident)) return fail_expected("a function name"), false;
        const std::string name = next().text;
        if (!expect(Tok::LParen)) return false;

        // The body starts from an empty frame and cannot see locals of the top level. What it does
        // not declare itself is looked up among the globals.
        FrameScope outer = std::move(frame_);
        frame_ = FrameScope{};
        std::vector<std::string> params;
        if (!check(Tok::RParen)) {
            do {
                if (!check(Tok::Ident)) return fail_expected("a parameter name"), false;
                const Token& param = next();
                if (find_local(param.text) != nullptr) {
                    return fail(param, fmt::format("Parameter '{}' is named twice", param.text)), false;
                }
                params.push_back(param.text);
                // Parameters are declared first, so they take slots 0 upwards in the order
                // written.
                declare_local(param.text, false);
            } while (accept(Tok::Comma));
        }
        if (!expect(Tok::RParen)) return false;
        if (!check(Tok::LBrace)) return fail_expected("'{'"), false;
        NodePtr body = parse_block();
        if (!body) return false;

        const auto key = std::make_pair(name, params.size());
        if (function_numbers_.contains(key)) {
            return fail(fn, fmt::format("Function '{}' with {} parameters is defined twice", name,
                                        params.size())),
                   false;
        }
        function_numbers_.emplace(key, static_cast<std::int32_t>(out_.functions.size()));
        Function function;
        function.name = name;
        function.params = static_cast<std::uint32_t>(params.size());
        // Covers the parameters and the deepest use of locals in the body.
        function.slots = frame_.max_slots;
        function.body = std::move(body);
        out_.max_function_slots = std::max(out_.max_function_slots, function.slots);
        out_.functions.push_back(std::move(function));
        frame_ = std::move(outer);
        return true;
    }

    // ---- statements ----------------------------------------------------
    // Returns null for an empty statement (with error_ unset) or on error.
    // `ends_with_block` tells that no ';' needs to follow.
    NodePtr parse_statement(bool& ends_with_block) {
        ends_with_block = false;
        const Token& at = peek();
        switch (at.kind) {
            case Tok::Semicolon:
                next();
                // Nothing more is needed after an empty statement, as its ';' is already consumed.
                ends_with_block = true;
                return nullptr;
            case Tok::Fn:
                return fail(at, "Functions can only be defined at the top level of the script");
            case Tok::Let:
            case Tok::Const: return parse_let();
            case Tok::If:
                ends_with_block = true;
                return parse_if();
            case Tok::While:
            case Tok::Loop:
                ends_with_block = true;
                return parse_while_or_loop();
            case Tok::For:
                ends_with_block = true;
                return parse_for();
            case Tok::LBrace:
                ends_with_block = true;
                return parse_block();
            case Tok::Break:
            case Tok::Continue: {
                next();
                // Counts the loop bodies around this point; a loop's condition does not count as
                // inside it.
                if (frame_.loop_depth == 0) {
                    return fail(at, fmt::format("{} outside a loop", describe(at.kind)));
                }
                return make(at.kind == Tok::Break ? NodeKind::Break : NodeKind::Continue, at);
            }
            case Tok::Return:
            case Tok::Throw: {
                next();
                // Applies at any block depth of the top level. `throw` has no such limit.
                if (at.kind == Tok::Return && frame_.top_level) {
                    return fail(at, "'return' outside a function");
                }
                auto node = make(at.kind == Tok::Return ? NodeKind::Return : NodeKind::Throw, at);
                // The value is optional and counts as absent when the statement ends here; a then
                // stays null.
                if (!check(Tok::Semicolon) && !check(Tok::RBrace) && !check(Tok::End)) {
                    node->a = parse_expression();
                    if (!node->a) return nullptr;
                }
                if (!seal(node)) return nullptr;
                return node;
            }
            default: return parse_expression_statement();
        }
    }

    NodePtr parse_let() {
        const Token& at = next();
        const bool constant = at.kind == Tok::Const;
        if (!check(Tok::Ident)) return fail_expected("a variable name"), nullptr;
        const Token& name = next();
        auto node = make(NodeKind::Let, at);
        if (accept(Tok::Assign)) {
            node->a = parse_expression();
            if (!node->a) return nullptr;
        } else if (constant) {
            return fail_expected("'='"), nullptr;
        }
        // Declared after its initial value is read: `let x = x + 1` reads the outer x.
        if (frame_.top_level && frame_.block_depth == 0) {
            // A constant cannot be defined again, while a plain variable can. The check must come
            // before declare_global, which would overwrite the constness.
            if (auto found = global_slots_.find(name.text);
                found != global_slots_.end() && globals_[found->second].constant) {
                return fail(name, fmt::format("Constant '{}' is already defined", name.text));
            }
            node->global = true;
            // Only declarations directly at the top level get here. One inside a block, as in `{
            // let y = 1; }`, becomes a local of the top-level frame.
            node->slot = declare_global(name.text, constant);
        } else {
            node->slot = declare_local(name.text, constant);
        }
        node->name = name.text;
        if (!seal(node)) return nullptr;
        return node;
    }

    // Follows properties and indexes down to what they start from: `a[0].b` is a place because a
    // is a variable, while `f().b` is not, as its root is a call.
    static bool is_place(const Node& n) {
        switch (n.kind) {
            case NodeKind::Local:
            case NodeKind::Global: return true;
            case NodeKind::Property:
            case NodeKind::Index: return is_place(*n.a);
            default: return false;
        }
    }
    // Call it only when is_place() is true. Other nodes may have no a to follow.
    static const Node& place_root(const Node& n) {
        return (n.kind == NodeKind::Local || n.kind == NodeKind::Global) ? n : place_root(*n.a);
    }

    // Reads an expression first and decides by the next token whether it was the target of an
    // assignment. Assignment is thus a statement and cannot stand inside a larger expression.
    NodePtr parse_expression_statement() {
        NodePtr target = parse_expression();
        if (!target) return nullptr;
        Op op = Op::None;
        switch (peek().kind) {
            // None stands for plain assignment; the compound forms carry the operator to apply.
            case Tok::Assign: op = Op::None; break;
            case Tok::PlusAssign: op = Op::Add; break;
            case Tok::MinusAssign: op = Op::Sub; break;
            case Tok::StarAssign: op = Op::Mul; break;
            case Tok::SlashAssign: op = Op::Div; break;
            case Tok::PercentAssign: op = Op::Rem; break;
            default: return target;
        }
        const Token& at = next();
        if (!is_place(*target)) {
            return fail(at, "Only a variable, an array item or a map entry can be assigned to");
        }
        const Node& root = place_root(*target);
        if (root.kind == NodeKind::Local && root.flag) {
            return fail(at, fmt::format("Cannot assign to constant '{}'", root.name));
        }
        // Whether a global is constant may not be known yet, so the check is put off to resolve().
        // The root stays valid, because moving the target below does not move its nodes.
        if (root.kind == NodeKind::Global) assigned_globals_.push_back({&root, at});
        auto node = make(NodeKind::Assign, at);
        node->op = op;
        node->a = std::move(target);
        node->b = parse_expression();
        if (!node->b) return nullptr;
        if (!seal(node)) return nullptr;
        return node;
    }

    // Serves function bodies, loops, branches and blocks used as values. The node's flag says
    // whether the last statement supplies the block's value: `{ 1 }` sets it, `{ 1; }` and `{}` do
    // not.
    NodePtr parse_block() {
        DepthGuard guard(*this);
        const Token& at = peek();
        if (!guard.ok(at) || !expect(Tok::LBrace)) return nullptr;
        auto node = make(NodeKind::Block, at);
        const std::size_t names_before = frame_.names.size();
        const std::uint32_t slots_before = frame_.next_slot;
        ++frame_.block_depth;
        bool last_is_value = false;
        while (!check(Tok::RBrace)) {
            // Without this check, a missing brace would be reported as a missing expression.
            if (check(Tok::End)) return fail_expected("'}'"), nullptr;
            bool ends_with_block = false;
            NodePtr statement = parse_statement(ends_with_block);
            if (!statement) {
                if (error_) return nullptr;
                last_is_value = false;
                continue;
            }
            // The listed kinds cannot supply a value. An `if` or a nested block can, so `{ if a {
            // 1 } else { 2 } }` passes one on.
            const bool is_expression = statement->kind != NodeKind::Let &&
                                       statement->kind != NodeKind::Assign &&
                                       statement->kind != NodeKind::While &&
                                       statement->kind != NodeKind::Loop &&
                                       statement->kind != NodeKind::ForRange &&
                                       statement->kind != NodeKind::ForEach;
            node->list.push_back(std::move(statement));
            if (accept(Tok::Semicolon)) {
                last_is_value = false;
            } else if (check(Tok::RBrace)) {
                last_is_value = is_expression;
            } else if (ends_with_block) {
                last_is_value = false;
            } else {
                return fail_expected(check(Tok::End) ? "'}'" : "';'"), nullptr;
            }
        }
        next();
        --frame_.block_depth;
        // Names and slots are given back together, so later declarations reuse the slots while
        // max_slots keeps the peak.
        forget_locals(names_before);
        frame_.next_slot = slots_before;
        node->flag = last_is_value;
        if (!seal(node)) return nullptr;
        return node;
    }

    NodePtr parse_if() {
        // In an `else if` chain each link calls this method again, so a long chain counts towards
        // the depth limit.
        DepthGuard guard(*this);
        const Token& at = next();
        if (!guard.ok(at)) return nullptr;
        auto node = make(NodeKind::If, at);
        node->a = parse_expression();
        if (!node->a) return nullptr;
        // Checked here for a message about the brace. The condition cannot swallow it, because a
        // map literal opens with `#{`.
        if (!check(Tok::LBrace)) return fail_expected("'{'"), nullptr;
        node->b = parse_block();
        if (!node->b) return nullptr;
        if (accept(Tok::Else)) {
            if (check(Tok::If)) {
                node->c = parse_if();
            } else if (check(Tok::LBrace)) {
                node->c = parse_block();
            } else {
                return fail_expected("'{' or 'if'"), nullptr;
            }
            if (!node->c) return nullptr;
        }
        if (!seal(node)) return nullptr;
        return node;
    }

    NodePtr parse_loop_body() {
        if (!check(Tok::LBrace)) return fail_expected("'{'"), nullptr;
        // Raised for the body alone, so that `break` and `continue` are accepted there.
        ++frame_.loop_depth;
        NodePtr body = parse_block();
        --frame_.loop_depth;
        return body;
    }

    // Takes no depth guard of its own, since the body goes through parse_block, which has one. For
    // `loop`, the condition stays null.
    NodePtr parse_while_or_loop() {
        const Token& at = next();
        auto node = make(at.kind == Tok::While ? NodeKind::While : NodeKind::Loop, at);
        if (at.kind == Tok::While) {
            node->a = parse_expression();
            if (!node->a) return nullptr;
        }
        node->b = parse_loop_body();
        if (!node->b) return nullptr;
        if (!seal(node)) return nullptr;
        return node;
    }

    NodePtr parse_for() {
        const Token& at = next();
        if (!check(Tok::Ident)) return fail_expected("a variable name"), nullptr;
        const Token& name = next();
        if (!expect(Tok::In)) return nullptr;
        NodePtr source = parse_expression();
        if (!source) return nullptr;
        NodePtr node;
        if (check(Tok::DotDot) || check(Tok::DotDotEq)) {
            node = make(NodeKind::ForRange, at);
            // The flag marks a range that includes its end: set for `0..=9`, clear for `0..9`.
            node->flag = next().kind == Tok::DotDotEq;
            node->c = parse_expression();
            if (!node->c) return nullptr;
        } else {
            node = make(NodeKind::ForEach, at);
        }
        node->a = std::move(source);
        // The loop variable lives in a scope of its own around the body.
        const std::size_t names_before = frame_.names.size();
        const std::uint32_t slots_before = frame_.next_slot;
        ++frame_.block_depth;
        // Declared after the source and the range end are read, so `for x in x` goes over the
        // outer x. The name and its slot are given back after the body, also when the body failed.
        node->slot = declare_local(name.text, false);
        node->b = parse_loop_body();
        --frame_.block_depth;
        forget_locals(names_before);
        frame_.next_slot = slots_before;
        if (!node->b) return nullptr;
        if (!seal(node)) return nullptr;
        return node;
    }

    // ---- expressions ---------------------------------------------------
    NodePtr parse_expression() {
        DepthGuard guard(*this);
        if (!guard.ok(peek())) return nullptr;
        return parse_binary(0);
    }

    struct BinaryLevel {
        Tok tok;
        int level;
        NodeKind kind;
        Op op;
    };
    // A higher level binds tighter. `&&` and `||` have node kinds of their own and no Op. A new
    // top level means raising highest_binary_level too, or its operators would not be read.
    [[nodiscard]] static std::optional<BinaryLevel> binary_level(Tok tok) {
        switch (tok) {
            case Tok::OrOr: return BinaryLevel{tok, 0, NodeKind::Or, Op::None};
            case Tok::AndAnd: return BinaryLevel{tok, 1, NodeKind::And, Op::None};
            case Tok::Eq: return BinaryLevel{tok, 2, NodeKind::Binary, Op::Eq};
            case Tok::Ne: return BinaryLevel{tok, 2, NodeKind::Binary, Op::Ne};
            case Tok::Lt: return BinaryLevel{tok, 3, NodeKind::Binary, Op::Lt};
            case Tok::Le: return BinaryLevel{tok, 3, NodeKind::Binary, Op::Le};
            case Tok::Gt: return BinaryLevel{tok, 3, NodeKind::Binary, Op::Gt};
            case Tok::Ge: return BinaryLevel{tok, 3, NodeKind::Binary, Op::Ge};
            case Tok::Plus: return BinaryLevel{tok, 4, NodeKind::Binary, Op::Add};
            case Tok::Minus: return BinaryLevel{tok, 4, NodeKind::Binary, Op::Sub};
            case Tok::Star: return BinaryLevel{tok, 5, NodeKind::Binary, Op::Mul};
            case Tok::Slash: return BinaryLevel{tok, 5, NodeKind::Binary, Op::Div};
            case Tok::Percent: return BinaryLevel{tok, 5, NodeKind::Binary, Op::Rem};
            default: return std::nullopt;
        }
    }
    static constexpr int highest_binary_level = 5;

    // Left-associative operators of `level` and above. Recursion is bounded
    // by the number of levels; long chains loop.
    NodePtr parse_binary(int level) {
        if (level > highest_binary_level) return parse_unary();
        // The tighter levels are read first: in `1 + 2 * 3`, level 4 reads 1, and level 5 then
        // reads `2 * 3` whole as the right side.
        NodePtr left = parse_binary(level + 1);
        if (!left) return nullptr;
        for (;;) {
            const auto found = binary_level(peek().kind);
            // An operator of another level is left for the caller at its own level.
            if (!found || found->level != level) return left;
            const Token& at = next();
            NodePtr right = parse_binary(level + 1);
            if (!right) return nullptr;
            auto node = make(found->kind, at);
            node->op = found->op;
            node->a = std::move(left);
            node->b = std::move(right);
            if (!seal(node)) return nullptr;
            // The finished node becomes the left side of the next one, so `a - b - c` is built as
            // `(a - b) - c`.
            left = std::move(node);
        }
    }

    NodePtr parse_unary() {
        // Kept from before the operand is read, as the sign decides afterwards what to build.
        const Token& at = peek();
        if (at.kind != Tok::Bang && at.kind != Tok::Minus && at.kind != Tok::Plus) return parse_postfix();
        DepthGuard guard(*this);
        if (!guard.ok(at)) return nullptr;
        next();
        NodePtr operand = parse_unary();
        if (!operand) return nullptr;
        // A plus sign leaves no trace in the tree.
        if (at.kind == Tok::Plus) return operand;
        // A negative literal is a constant, so that -9223372036854775807 - 1 reads plainly.
        if (at.kind == Tok::Minus && operand->kind == NodeKind::Constant &&
            operand->constant.type() == Type::Int) {
            // Cannot overflow: literals go up to INT64_MAX, so the negated value fits, and so does
            // negating it again in `- -5`.
            operand->constant = Value::integer(-operand->constant.as_int());
            operand->line = at.line;
            operand->position = at.position;
            return operand;
        }
        auto node = make(at.kind == Tok::Bang ? NodeKind::Not : NodeKind::Negate, at);
        node->a = std::move(operand);
        if (!seal(node)) return nullptr;
        return node;
    }

    [[nodiscard]] bool parse_arguments(Node& call) {
        if (!expect(Tok::LParen)) return false;
        // An empty list ends here. After a comma an argument must follow, so a trailing comma is
        // an error, unlike in array and map literals.
        if (accept(Tok::RParen)) return true;
        do {
            NodePtr argument = parse_expression();
            if (!argument) return false;
            call.list.push_back(std::move(argument));
        } while (accept(Tok::Comma));
        return expect(Tok::RParen);
    }

    // Wraps the node read so far in a new outer one for each suffix, so `a.b[0]` becomes an index
    // whose a is the property b of a. Suffixes bind tighter than signs: `-5.f()` negates the
    // result of the call.
    NodePtr parse_postfix() {
        NodePtr node = parse_primary();
        if (!node) return nullptr;
        for (;;) {
            const Token& at = peek();
            if (at.kind == Tok::Dot) {
                next();
                if (!check(Tok::Ident)) return fail_expected("a property or method name"), nullptr;
                const Token& name = next();
                NodePtr outer;
                if (check(Tok::LParen)) {
                    outer = make(NodeKind::Invoke, name);
                    outer->flag = true;
                    outer->name = name.text;
                    // The receiver becomes the first argument, so `x.f(1)` has two entries, as
                    // `f(x, 1)` has. The flag records that it was written as a method call.
                    outer->list.push_back(std::move(node));
                    if (!parse_arguments(*outer)) return nullptr;
                    pending_calls_.push_back(outer.get());
                } else {
                    outer = make(NodeKind::Property, name);
                    outer->name = name.text;
                    outer->a = std::move(node);
                }
                if (!seal(outer)) return nullptr;
                node = std::move(outer);
            } else if (at.kind == Tok::LBracket) {
                next();
                auto outer = make(NodeKind::Index, at);
                outer->a = std::move(node);
                outer->b = parse_expression();
                if (!outer->b || !expect(Tok::RBracket)) return nullptr;
                if (!seal(outer)) return nullptr;
                node = std::move(outer);
            } else {
                return node;
            }
        }
    }

    NodePtr constant(const Token& at, Value value) {
        auto node = make(NodeKind::Constant, at);
        node->constant = std::move(value);
        return node;
    }

    // On a token that cannot start an expression it fails without consuming it.
    NodePtr parse_primary() {
        const Token& at = peek();
        switch (at.kind) {
            case Tok::Int: next(); return constant(at, Value::integer(at.int_value));
            case Tok::String: next(); return constant(at, Value::string(at.text));
            case Tok::True: next(); return constant(at, Value::boolean(true));
            case Tok::False: next(); return constant(at, Value::boolean(false));
            case Tok::LParen: {
                next();
                // An empty pair of parentheses gives a constant holding the default Value.
                if (accept(Tok::RParen)) return constant(at, Value());
                NodePtr inner = parse_expression();
                if (!inner || !expect(Tok::RParen)) return nullptr;
                return inner;
            }
            case Tok::LBracket: {
                DepthGuard guard(*this);
                if (!guard.ok(at)) return nullptr;
                next();
                auto node = make(NodeKind::ArrayLiteral, at);
                // The test at the head of the loop allows both `[]` and a comma before the closing
                // bracket.
                while (!check(Tok::RBracket)) {
                    NodePtr item = parse_expression();
                    if (!item) return nullptr;
                    node->list.push_back(std::move(item));
                    if (!accept(Tok::Comma)) break;
                }
                if (!expect(Tok::RBracket)) return nullptr;
                // Checked after the whole literal is read, with the error placed at its opening
                // bracket.
                if (node->list.size() > out_.limits.max_array_items) {
                    return fail(at, fmt::format("Array too large (more than {} items)", out_.limits.max_array_items),
                                ErrorKind::ArrayTooLarge);
                }
                if (!seal(node)) return nullptr;
                return node;
            }
            case Tok::MapOpen: {
                DepthGuard guard(*this);
                if (!guard.ok(at)) return nullptr;
                next();
                auto node = make(NodeKind::MapLiteral, at);
                std::set<std::string, std::less<>> seen;
                while (!check(Tok::RBrace)) {
                    if (!check(Tok::Ident) && !check(Tok::String)) {
                        return fail_expected("a property name"), nullptr;
                    }
                    const Token& key = next();
                    // Names and strings count alike as keys, so `#{a: 1, "a": 2}` is refused.
                    if (!seen.insert(key.text).second) {
                        return fail(key, fmt::format("Property '{}' is given twice", key.text));
                    }
                    if (!expect(Tok::Colon)) return nullptr;
                    NodePtr value = parse_expression();
                    if (!value) return nullptr;
                    // Keys and values go into parallel lists, and the same index must belong to
                    // the same entry.
                    node->keys.push_back(key.text);
                    node->list.push_back(std::move(value));
                    if (!accept(Tok::Comma)) break;
                }
                if (!expect(Tok::RBrace)) return nullptr;
                std::uint64_t key_bytes = 0;
                for (const std::string& key : node->keys) key_bytes += key.size();
                // Grows with the bytes of the keys and, by their bit width, slowly with their
                // number. Eight keys of 64 bytes make 512 bytes; the bit width of 8 is 4, so the
                // result is 512 * 5 / 256 = 10. Small maps round down to 0.
                node->extra_cost = key_bytes * (1 + std::bit_width(node->keys.size())) / 256;
                if (node->list.size() > out_.limits.max_map_entries) {
                    return fail(at, fmt::format("Map too large (more than {} entries)", out_.limits.max_map_entries),
                                ErrorKind::MapTooLarge);
                }
                if (!seal(node)) return nullptr;
                return node;
            }
            // `if` and blocks are expressions as well, so `let x = if a { 1 } else { 2 };` can be
            // read.
            case Tok::If: return parse_if();
            case Tok::LBrace: return parse_block();
            case Tok::Ident: {
                next();
                // A name followed by '(' is a call even if a local has that name; locals are not
                // consulted for it.
                if (check(Tok::LParen)) {
                    auto node = make(NodeKind::Invoke, at);
                    node->name = at.text;
                    if (!parse_arguments(*node)) return nullptr;
                    pending_calls_.push_back(node.get());
                    if (!seal(node)) return nullptr;
                    return node;
                }
                return variable(at);
            }
            default:
                return fail(at, fmt::format("Expected an expression but found {}", shown(at)));
        }
    }

    // ---- resolution ----------------------------------------------------
    [[nodiscard]] bool resolve() {
        for (Node* node : pending_globals_) {
            auto found = global_slots_.find(node->name);
            if (found == global_slots_.end()) {
                // Not a compile error: the node is marked and compilation goes on.
                node->kind = NodeKind::UnknownVariable;
            } else {
                node->slot = found->second;
                node->flag = globals_[found->second].constant;
            }
        }
        for (const auto& [root, at] : assigned_globals_) {
            // The kind is tested again because the loop above may have turned the root into an
            // unknown variable, which has no constness to check.
            if (root->kind == NodeKind::Global && root->flag) {
                return fail(at, fmt::format("Cannot assign to constant '{}'", root->name)), false;
            }
        }
        for (Node* node : pending_calls_) {
            // Includes the receiver of a method call, so `x.f()` finds a script function with one
            // parameter.
            const std::size_t arity = node->list.size();
            if (auto found = function_numbers_.find(std::make_pair(node->name, arity));
                found != function_numbers_.end()) {
                // The three lookups do not exclude one another, so a call may have a function, a
                // native and a built-in recorded at once. A call that matches none raises no error
                // here.
                node->function = found->second;
            }
            for (std::size_t i = 0; i < out_.natives.size(); ++i) {
                if (out_.natives[i].name == node->name && out_.natives[i].arity == arity) {
                    node->native = static_cast<std::int32_t>(i);
                }
            }
            node->builtin = detail::builtin_named(node->name);
        }
        // Counts the host's and the script's globals together.
        out_.globals = static_cast<std::uint32_t>(globals_.size());
        return true;
    }

    std::vector<Token> tokens_;
    std::size_t at_ = 0;
    // A reference, so the output must outlive the parser.
    detail::CompiledScript& out_;
    std::optional<Error> error_;
    // Current nesting of the guarded parse methods, changed only by DepthGuard.
    std::size_t depth_ = 0;
    FrameScope frame_;
    std::vector<GlobalName> globals_;
    std::map<std::string, std::uint32_t, std::less<>> global_slots_;
    std::map<std::pair<std::string, std::size_t>, std::int32_t> function_numbers_;
    // Pointers without ownership into the tree. They are used only by resolve(), which runs when
    // parsing succeeded and the nodes are still there.
    std::vector<Node*> pending_globals_;
    std::vector<std::pair<const Node*, Token>> assigned_globals_;
    std::vector<Node*> pending_calls_;
};

}  // namespace

// The limits and natives must be in place before the parser runs, because the depth guards read
// the limits and resolve() searches the natives. On failure the half-built script is freed with
// its pointer, and the caller gets only the error.
std::expected<Program, Error> Program::compile(std::string_view source,
                                               std::span<const std::string_view> globals,
                                               std::vector<NativeFunction> natives,
                                               const Limits& limits) {
    auto tokens = tokenize(source, limits.max_string_bytes);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    auto compiled = std::make_unique<detail::CompiledScript>();
    compiled->limits = limits;
    compiled->natives = std::move(natives);
    Parser parser(std::move(*tokens), *compiled, globals);
    if (auto error = parser.run()) return std::unexpected(std::move(*error));
    return Program(std::move(compiled));
}

}  // namespace vantro_core::script
