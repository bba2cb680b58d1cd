#pragma once
// Trees of the model language's small C-like language: expressions
// (TExpression) and statements (TInstruction). The compiler builds them; the
// system has no evaluator for them.
//
// Trees may be deep (a chain of n operators is n levels deep on its left), so
// freeing and copying a tree never recurse: both run in time and stack
// linear in, respectively bounded by, the size of the tree.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/util/Variable.h"

namespace korva::modellang {

enum TOpTipo : uint8_t {
    opNull,
    opCopy,
    opRef,
    opConstRef,
    opConstCopy,
    opVariabileRef,
    opVariabileCopy,
    opVarExpRef,
    opVarExpCopy,
    opItemArrayRef,
    opItemListRef,
    opCastInteger,
    opCastBool,
    opCastFloat,
    opConcatenamento,
    opNegate,
    opPiu,
    opMeno,
    opMult,
    opIntDiv,
    opMod,
    opFloatDiv,
    opDiv,
    opShr,
    opShl,
    opBitNot,
    opBitAnd,
    opBitOr,
    opBitXor,
    opBoolNot,
    opBoolAnd,
    opBoolOr,
    opBoolXor,
    opRelMaggiore,
    opRelMaggioreUguale,
    opRelMinore,
    opRelMinoreUguale,
    opRelUguale,
    opRelDiverso,
    opRelUgualeStretto,
    opRelDiversoStretto,
    opIfThen,
    opAssignRef,
    opAssignCopy,
    opAssignPiu,
    opAssignMeno,
    opAssignMult,
    opAssignDiv,
    opAssignMod,
    opAssignShr,
    opAssignShl,
    opAssignBitAnd,
    opAssignBitOr,
    opAssignBitXor,
};

// The kind's name without its "op" prefix ("Piu", "AssignShr"...).
const char* OpTipoName(TOpTipo t);

class TExpression {
public:
    TExpression();
    ~TExpression();
    TExpression(const TExpression&) = delete;
    TExpression& operator=(const TExpression&) = delete;

    TOpTipo Tipo() const { return FTipo; }
    void SetTipo(TOpTipo t) { FTipo = t; }
    // Operands 1 to 3, created empty on first read.
    TExpression& Operando1() { return Operando(1); }
    TExpression& Operando2() { return Operando(2); }
    TExpression& Operando3() { return Operando(3); }
    TExpression& Operando(int k);
    // The operand when present, else nullptr (creates nothing).
    const TExpression* GetOperando(int k) const { return FOperandi[static_cast<size_t>(k - 1)].get(); }
    const std::string& Key() const { return FKey; }
    void SetKey(std::string key) { FKey = std::move(key); }
    // The constant of a constant node.
    TVariable& Costante() const { return *FVar; }

    // Kind opNull, empty key, the constant cleared, the operands freed.
    void Clear();
    // Deep copy into dest; an operand absent here is freed in dest.
    void CopyTo(TExpression& dest) const;
    // Moves the node's whole content down into its operand k (1 to 3); the
    // node is left empty but for that operand. The two-operand readers use it
    // to push the left operand down, in constant time.
    void CopyToOperando(int k);
    // Reads one expression from the source into this node (text after it is
    // not examined).
    void Compile(std::string_view source);

private:
    void MoveContentFrom(TExpression& src);

    TOpTipo FTipo = opNull;
    std::array<std::unique_ptr<TExpression>, 3> FOperandi;
    std::string FKey;
    std::unique_ptr<TVariable> FVar;
};

enum TTipoInst : uint8_t { tiNull, tiExpr, tiComposite, tiIf, tiWhile, tiRepeat, tiDoWhile, tiFor };

class TInstruction {
public:
    explicit TInstruction(TInstruction* owner = nullptr) : FOwner(owner) {}
    ~TInstruction();
    TInstruction(const TInstruction&) = delete;
    TInstruction& operator=(const TInstruction&) = delete;

    // The enclosing statement.
    TInstruction* Owner() const { return FOwner; }
    TTipoInst Tipo() const { return FTipo; }
    void SetTipo(TTipoInst t) { FTipo = t; }

    int Count() const { return static_cast<int>(FList.size()); }
    // Fewer frees the surplus from the end; more appends empty sub-statements.
    void SetCount(int n);
    TInstruction& Item(int i) const { return *FList[static_cast<size_t>(i)]; }
    // Sub-statement 0, created first when there is none.
    TInstruction& Istruzione();

    // Created on first read.
    TExpression& Expr() { return Ensure(FExpr); }
    TExpression& Expr1() { return Ensure(FExpr1); }
    TExpression& Expr2() { return Ensure(FExpr2); }
    bool HasExpr() const { return FExpr != nullptr; }

    // Kind tiNull, the expressions freed, no sub-statements.
    void Clear();
    // Reads one statement from the source.
    void Compile(std::string_view source);

private:
    static TExpression& Ensure(std::unique_ptr<TExpression>& e);

    TInstruction* FOwner;
    TTipoInst FTipo = tiNull;
    std::vector<std::unique_ptr<TInstruction>> FList;
    std::unique_ptr<TExpression> FExpr, FExpr1, FExpr2;
};

} // namespace korva::modellang
