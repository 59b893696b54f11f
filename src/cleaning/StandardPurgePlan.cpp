/*
 * Builds the standard purge plan as data: constant lists of SQL statements, each list tied to a
 * set of editions and one error policy, with the card questions and the numbering row added as
 * steps of their own kinds. Nothing here touches the database; the steps take effect when a run
 * carries out the plan, in the order they were appended. By the edition sets, Molvera gets groups
 * 1, 2, 4, 5, 6 and 8, Tindrel the same without 5, Quesny 1, 2, 3 and 8, and Bravik 2, 7 and 8.
 */
#include "cleaning/StandardPurgePlan.h"

#include <string_view>

namespace dravolin::cleaning {

namespace {

constexpr EditionSet kMolvera = {Edition::Molvera};
constexpr EditionSet kMolveraTindrel = {Edition::Molvera, Edition::Tindrel};
constexpr EditionSet kMolveraTindrelQuesny = {Edition::Molvera, Edition::Tindrel, Edition::Quesny};
constexpr EditionSet kQuesny = {Edition::Quesny};
constexpr EditionSet kBravik = {Edition::Bravik};
// Taken from the edition table, so a new row there joins groups 2 and 8 without a change here; the
// other groups reach that edition only once it is named in a set above.
constexpr EditionSet kAll = EditionSet::All();

// Group 1: sales, documents, cash and customer balances.
constexpr std::string_view kGroup1[] = {
    "DELETE FROM vendas",
    "DELETE FROM documentos",
    "DELETE FROM caixa",
    "DELETE FROM saidascaixa",
    "Update Clientes Set valormov = 0, valordivida = 0",
};

// Group 2: sessions and the numbering table.
constexpr std::string_view kGroup2[] = {
    "DELETE FROM sessoes",
    "DELETE FROM numdoc",
};

// Group 3: daily cash.
constexpr std::string_view kGroup3[] = {
    "DELETE FROM caixadia",
};

// Group 4: first shared list.
constexpr std::string_view kGroup4[] = {
    "DELETE FROM anulacoes",           "delete from documentosext",
    "delete from numdocseries",        "delete from marcacoes",
    "delete from numdocseries_apagar", "delete from caixadia",
    "DELETE FROM transfarm",           "delete from mesasmov",
    "delete from mesasbloqueadas",     "DELETE FROM bioinfo",
    "DELETE FROM carregamentos",
};

// Group 6: second shared list; cartoesmov is emptied twice, and fullsync is left with the
// one row that asks for a full synchronisation.
constexpr std::string_view kGroup6[] = {
    "DELETE FROM cf",
    "DELETE FROM cfanulados",
    "DELETE FROM cfext",
    "DELETE FROM compensacoes",
    "DELETE FROM existenciasct",
    "DELETE FROM existenciasjr",
    "DELETE FROM cartoesmov",
    "DELETE FROM movimentos",
    "DELETE FROM consinterno",
    "DELETE FROM consumo",
    "DELETE FROM consumo_doc",
    "DELETE FROM crdlist",
    "DELETE FROM deblist",
    "DELETE FROM docpag",
    "DELETE FROM entregas",
    "DELETE FROM numcaixa",
    "DELETE FROM numpedido",
    "DELETE FROM pendentes",
    "DELETE FROM reservas",
    "DELETE FROM tkconvert",
    "DELETE FROM totincid",
    "DELETE FROM totvendas",
    "DELETE FROM cartoesmov",
    "DELETE FROM fullsync",
    "INSERT INTO fullsync (sync) VALUES (1)",
};

// Group 7: the documents and work tables of Bravik's schema, stock back to zero.
constexpr std::string_view kGroup7[] = {
    "DELETE FROM AD",
    "DELETE FROM ADExt",
    "DELETE FROM AL",
    "DELETE FROM AV",
    "DELETE FROM avalarmes",
    "DELETE FROM AVExt",
    "DELETE FROM CC",
    "DELETE FROM CCExt",
    "DELETE FROM CF",
    "DELETE FROM [CF Anuladas]",
    "DELETE FROM CFExt",
    "DELETE FROM [CFExt Anuladas]",
    "DELETE FROM compensacoes",
    "DELETE FROM contafc",
    "DELETE FROM contafcext",
    "DELETE FROM CS",
    "DELETE FROM CSExt",
    "DELETE FROM DA",
    "DELETE FROM DAExt",
    "DELETE FROM DC",
    "DELETE FROM DCExt",
    "DELETE FROM DF",
    "DELETE FROM DFExt",
    "DELETE FROM DV",
    "DELETE FROM [DV Anuladas]",
    "DELETE FROM DVCC",
    "DELETE FROM DVCCext",
    "DELETE FROM DVExt",
    "DELETE FROM [DVExt Anuladas]",
    "DELETE FROM FA",
    "DELETE FROM [FA Anuladas]",
    "DELETE FROM FAExt",
    "DELETE FROM [FAExt Anuladas]",
    "DELETE FROM FT",
    "DELETE FROM [FT Anuladas]",
    "DELETE FROM FTExt",
    "DELETE FROM [FTExt Anuladas]",
    "DELETE FROM FS",
    "DELETE FROM [FS Anuladas]",
    "DELETE FROM FSExt",
    "DELETE FROM [FSExt Anuladas]",
    "DELETE FROM FC",
    "DELETE FROM [FC Anuladas]",
    "DELETE FROM FCExt",
    "DELETE FROM [FCExt Anuladas]",
    "DELETE FROM FCS",
    "DELETE FROM [FCS Anuladas]",
    "DELETE FROM FCSExt",
    "DELETE FROM FAGR",
    "DELETE FROM FARC",
    "DELETE FROM FP",
    "DELETE FROM FPExt",
    "DELETE FROM FR",
    "DELETE FROM [FR Anuladas]",
    "DELETE FROM FRExt",
    "DELETE FROM [FRExt Anuladas]",
    "DELETE FROM GA",
    "DELETE FROM GAExt",
    "DELETE FROM GC",
    "DELETE FROM GCExt",
    "DELETE FROM GR",
    "DELETE FROM [GR Anuladas]",
    "DELETE FROM GRExt",
    "DELETE FROM [GRExt Anuladas]",
    "DELETE FROM GT",
    "DELETE FROM GTExt",
    "DELETE FROM GTExtViatura",
    "DELETE FROM GTViatura",
    "DELETE FROM NC",
    "DELETE FROM [NC Anuladas]",
    "DELETE FROM NCC",
    "DELETE FROM NCF",
    "DELETE FROM ND",
    "DELETE FROM [ND Anuladas]",
    "DELETE FROM NE",
    "DELETE FROM NEC",
    "DELETE FROM NECext",
    "DELETE FROM NEExt",
    "DELETE FROM NL",
    "DELETE FROM NLExt",
    "DELETE FROM obsdoc",
    "DELETE FROM orcamentos",
    "DELETE FROM ORExt",
    "DELETE FROM OS",
    "DELETE FROM OSTecnicos",
    "DELETE FROM QB",
    "DELETE FROM QBExt",
    "DELETE FROM RC",
    "DELETE FROM [RC Anuladas]",
    "DELETE FROM VD",
    "DELETE FROM [VD Anuladas]",
    "DELETE FROM VDExt",
    "DELETE FROM [VDExt Anuladas]",
    "DELETE FROM Viaturas",
    "DELETE FROM pagamentos",
    "DELETE FROM acertostk",
    "DELETE FROM SI",
    "DELETE FROM acertos",
    "DELETE FROM acertosExt",
    "UPDATE Existencias SET existencia=0",
    "DELETE FROM CRDList",
    "DELETE FROM DEBList",
    "DELETE FROM comissoes",
    "DELETE FROM comissoesTemp",
    "DELETE FROM fechopendentes",
    "DELETE FROM fechotemp",
    "DELETE FROM fechotmp",
    "DELETE FROM fechovalores",
    "DELETE FROM vppc",
    "DELETE FROM venexttemp",
    "DELETE FROM tbtmpin",
    "DELETE FROM tbtmp",
    "DELETE FROM sessoes",
    "DELETE FROM resultadosdiarios",
    "DELETE FROM prodtemp",
    "DELETE FROM numdocseries",
    "DELETE FROM liquidar",
    "DELETE FROM liqtemp",
    "DELETE FROM incidtemp",
    "DELETE FROM incidencias",
    "DELETE FROM grafmestemp",
    "DELETE FROM fagrtmp",
    "DELETE FROM exttemp",
    "DELETE FROM docliqtemp",
    "DELETE FROM docanulados",
    "DELETE FROM docabeclitemp",
    "DELETE FROM comptemp",
    "DELETE FROM tblATCUD",
    "DELETE FROM tblFEAP",
};

// Appends one step per statement in list order, so kGroup1 adds five steps and kGroup2 two. N is
// deduced from the array, so a list can grow without a count to update.
template <std::size_t N>
void AddStatements(PurgePlan& plan, EditionSet editions, ErrorPolicy policy,
                   const std::string_view (&statements)[N]) {
  // Each step owns its text, hence the copy from the view into a std::string.
  for (std::string_view text : statements)
    plan.push_back(Statement(editions, policy, std::string(text)));
}

// Group 5: the operator either deletes every card, or keeps them and chooses whether to zero
// their balance and whether to detach them from customers; kept cards are always reset.
PurgeStep CardQuestions() {
  // A failure on a card statement ends the run before group 6, unlike a failure in the shared
  // lists on either side.
  constexpr ErrorPolicy kAbort = ErrorPolicy::Abort;
  // Answering No, Yes, No runs the saldo update, skips the cliente update and then runs the estado
  // reset; answering Yes at the start deletes the cards and asks nothing more. The empty lists
  // make a declined inner question do nothing. The reset stands beside the two inner questions,
  // not inside them, so it runs whatever they are answered. Nested steps have edition sets of
  // their own, so kMolvera is repeated on each.
  return Question(kMolvera, "Deseja eliminar os cartões?",
                  {Statement(kMolvera, kAbort, "DELETE FROM cartoes")},
                  {Question(kMolvera, "Deseja inicializar o saldo dos cartões?",
                            {Statement(kMolvera, kAbort, "UPDATE cartoes SET saldo=0")}, {}),
                   Question(kMolvera, "Deseja cancelar a atribuição dos cartões a clientes?",
                            {Statement(kMolvera, kAbort, "UPDATE cartoes SET cliente=0")}, {}),
                   Statement(kMolvera, kAbort,
                             "UPDATE cartoes SET estado=0, mingrupo=minimo, maxgrupo=maximo")});
}

}  // namespace

PurgePlan StandardPurgePlan() {
  PurgePlan plan;
  // Under Abort the first failing statement ends the run, so these tables and columns must exist
  // in all three editions for any later group to be reached.
  AddStatements(plan, kMolveraTindrelQuesny, ErrorPolicy::Abort, kGroup1);
  // Must stay ahead of the numbering step at the end, or that step's new row would be deleted with
  // the rest of numdoc.
  AddStatements(plan, kAll, ErrorPolicy::Abort, kGroup2);
  // Quesny empties caixadia here under Abort; Molvera and Tindrel empty the same table in group 4,
  // where a failure is passed over.
  AddStatements(plan, kQuesny, ErrorPolicy::Abort, kGroup3);
  // Under Ignore a statement that fails, say because an edition lacks the table, is passed over
  // and the next one still runs.
  AddStatements(plan, kMolveraTindrel, ErrorPolicy::Ignore, kGroup4);
  plan.push_back(CardQuestions());
  // The order inside this list matters at its end: fullsync is emptied and then given its row,
  // which the delete would remove if the two were swapped.
  AddStatements(plan, kMolveraTindrel, ErrorPolicy::Ignore, kGroup6);
  // Existencias is updated, not emptied, so its rows stay with existencia at 0.
  AddStatements(plan, kBravik, ErrorPolicy::Abort, kGroup7);
  // Group 8: the numbering row, every document-type counter the table has at zero.
  plan.push_back(Numbering(kAll, "numdoc", "VD",
                           {"TK", "FA", "RC", "GR", "NC", "QB", "RQ", "CI", "FT", "FS", "FC", "FCS",
                            "AC", "SI", "NCC"}));
  return plan;
}

}  // namespace dravolin::cleaning
