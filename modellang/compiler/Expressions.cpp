/*
 * Builds and tears down the expression and statement trees. An expression node owns up to three
 * operands and one constant, and a statement owns its sub-statements and up to three expressions,
 * all through unique_ptr. Freeing and deep copying walk an explicit work list instead of
 * recursing, so a long operator chain costs heap rather than stack. Compile on either tree clears
 * it first, then has a fresh TCompiler fill it in place.
 */
#include "modellang/compiler/Expressions.h"

#include <iterator>
#include <stdexcept>

#include "modellang/compiler/Compilers.h"

namespace korva::modellang {

namespace {

using Operands = std::array<std::unique_ptr<TExpression>, 3>;

// Indexed by TOpTipo value, so the order must follow the enum; the static_assert below checks only
// the count.
const char* const OpNames[] = {"Null", "Copy", "Ref", "ConstRef", "ConstCopy", "VariabileRef", "VariabileCopy", "VarExpRef", "VarExpCopy", "ItemArrayRef", "ItemListRef", "CastInteger", "CastBool", "CastFloat", "Concatenamento", "Negate", "Piu", "Meno", "Mult", "IntDiv", "Mod", "FloatDiv", "Div", "Shr", "Shl", "BitNot", "BitAnd", "BitOr", "BitXor", "BoolNot", "BoolAnd", "BoolOr", "BoolXor", "RelMaggiore", "RelMaggioreUguale", "RelMinore", "RelMinoreUguale", "RelUguale", "RelDiverso", "RelUgualeStretto", "RelDiversoStretto", "IfThen", "AssignRef", "AssignCopy", "AssignPiu", "AssignMeno", "AssignMult", "AssignDiv", "AssignMod", "AssignShr", "AssignShl", "AssignBitAnd", "AssignBitOr", "AssignBitXor"};
static_assert(std::size(OpNames) == opAssignBitXor + 1);

} // namespace

// ---------------------------------------------------------------- TExpression

const char* OpTipoName(TOpTipo t) { return t < std::size(OpNames) ? OpNames[t] : "?"; }

// Every node owns a constant from construction, so Costante, Clear and MoveContentFrom dereference
// FVar without a check.
TExpression::TExpression() : FVar(std::make_unique<TVariable>()) {}

// Frees the subtrees with a work list instead of recursion: a long operator
// chain is as deep as it is long.
TExpression::~TExpression() {
    // Each node's children are detached before the node is destroyed, so every unique_ptr
    // destructor runs on a node with no operands and the recursion never goes deeper than one
    // level.
    std::vector<std::unique_ptr<TExpression>> pending;
    for (auto& o : FOperandi)
        if (o) pending.push_back(std::move(o));
    while (!pending.empty()) {
        std::unique_ptr<TExpression> n = std::move(pending.back());
        pending.pop_back();
        for (auto& o : n->FOperandi)
            if (o) pending.push_back(std::move(o));
    }
}

TExpression& TExpression::Operando(int k) {
    if (k < 1 || k > 3) throw std::out_of_range(msg::ExpressionOperandIndex);
    auto& o = FOperandi[static_cast<size_t>(k - 1)];
    if (!o) o = std::make_unique<TExpression>();
    return *o;
}

void TExpression::Clear() {
    FTipo = opNull;
    FKey.clear();
    FVar->AssignNull();
    Operands old;
    // When old goes out of scope, the released operands are freed through the destructor's work
    // list.
    old.swap(FOperandi);
    // Each released operand frees its own subtree without recursion.
}

void TExpression::MoveContentFrom(TExpression& src) {
    Operands old;
    // Holding the old operands until return keeps src alive even when it is a descendant of this
    // node.
    old.swap(FOperandi);
    FTipo = src.FTipo;
    FKey = std::move(src.FKey);
    // Swapping FVar instead of moving it leaves src with a constant that can still be cleared.
    FVar.swap(src.FVar);
    FOperandi.swap(src.FOperandi);
    src.FTipo = opNull;
    src.FKey.clear();
    src.FVar->AssignNull();
}

void TExpression::CopyTo(TExpression& dest) const {
    // Built apart and moved in, so that dest may lie inside this tree or
    // this inside dest.
    TExpression copy;
    // Each pair is a source node and its copy; a child copy is allocated before it is queued, so
    // every queued destination already exists.
    std::vector<std::pair<const TExpression*, TExpression*>> pending{{this, &copy}};
    while (!pending.empty()) {
        auto [s, d] = pending.back();
        pending.pop_back();
        d->FTipo = s->FTipo;
        d->FKey = s->FKey;
        d->FVar->Assign(*s->FVar);
        for (size_t k = 0; k < 3; ++k) {
            if (!s->FOperandi[k]) continue;
            d->FOperandi[k] = std::make_unique<TExpression>();
            pending.emplace_back(s->FOperandi[k].get(), d->FOperandi[k].get());
        }
    }
    // For example, a.CopyTo(a.Operando1()) builds copy from the unchanged tree and only then
    // overwrites the operand.
    dest.MoveContentFrom(copy);
}

void TExpression::CopyToOperando(int k) {
    if (k < 1 || k > 3) throw std::out_of_range(msg::ExpressionOperandIndex);
    auto down = std::make_unique<TExpression>();
    // Reading "a + b": this holds a, which moves into operand 1, leaving the node free to take
    // kind opPiu and operand 2. Only pointers are swapped.
    down->MoveContentFrom(*this);
    FOperandi[static_cast<size_t>(k - 1)] = std::move(down);
}

void TExpression::Compile(std::string_view source) {
    Clear();
    TCompiler c;
    c.Init(source);
    c.Scan_expression(*this);
}

// ---------------------------------------------------------------- TInstruction

TInstruction::~TInstruction() = default;

TExpression& TInstruction::Ensure(std::unique_ptr<TExpression>& e) {
    if (!e) e = std::make_unique<TExpression>();
    return *e;
}

void TInstruction::SetCount(int n) {
    if (n < 0) n = 0;
    // Shrinking pops from the end, so the remaining sub-statements keep their addresses; growing
    // gives each new sub-statement this node as its owner.
    if (static_cast<size_t>(n) < FList.size()) {
        while (FList.size() > static_cast<size_t>(n)) FList.pop_back();
        return;
    }
    while (FList.size() < static_cast<size_t>(n)) FList.push_back(std::make_unique<TInstruction>(this));
}

TInstruction& TInstruction::Istruzione() {
    if (FList.empty()) SetCount(1);
    return *FList[0];
}

void TInstruction::Clear() {
    FTipo = tiNull;
    FExpr.reset();
    FExpr1.reset();
    FExpr2.reset();
    FList.clear();
}

void TInstruction::Compile(std::string_view source) {
    Clear();
    TCompiler c;
    c.Init(source);
    c.Scan_statement(*this);
}

} // namespace korva::modellang
