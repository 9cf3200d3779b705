// The user-facing message tables. A failure is reported as a code (the
// attribute's name, "MSG012") and its text (the attribute's value).
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

using Table = std::vector<std::pair<std::string, py::object>>;

// Turns literal rows into the list of names and Python values that declare_namespace takes,
// keeping their order. It creates Python texts, so it must run while the interpreter is held, as
// it is during import. Duplicate codes are not looked for here. The literals are decoded as UTF-8,
// so this source has to stay in that encoding.
Table table(std::initializer_list<std::pair<const char*, const char*>> rows) {
  Table out;
  for (const auto& [code, text] : rows) out.emplace_back(code, py::str(text));
  return out;
}

}  // namespace

PYBIND11_MODULE(error, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "Message tables; attribute names double as error codes.";
  // Not every entry is a failure: MSG000 and MSG006 tell of a successful login and logout. A
  // caller therefore cannot take the mere presence of a code as an error.
  vs::declare_namespace(m, "Error",
                        table({
                            {"MSG000", "登入成功!"},
                            {"MSG001", "使用者密碼未設定!"},
                            {"MSG002", "密碼不能為空!"},
                            {"MSG003", "密碼錯誤,請重新輸入!"},
                            {"MSG004", "查無此使用者,請重新輸入!"},
                            {"MSG005", "該帳號不允許操作!"},
                            {"MSG006", "登出成功!"},
                            {"MSG007", "尚未登入!"},
                            {"MSG008", "無法使用API!"},
                            {"MSG009", "登入失敗!"},
                            {"MSG010", "查無資料!"},
                            {"MSG011", "不允許操作!"},
                            {"MSG012", "超過每分鐘限制!"},
                            {"MSG013", "超過商品數限制!"},
                            {"MSG014", "尚未連線"},
                        }));
  // A separate table because the codes overlap: MSG012 means too many requests per minute in
  // Error, but a strike that is not numeric here. A code identifies a text only together with its
  // table. The numbering also differs, with no MSG006 in this one, and the "not connected" text is
  // MSG016 here but MSG014 in Error, so codes must not be carried from one table to the other.
  vs::declare_namespace(m, "OrderError",
                        table({
                            {"MSG000", "買賣別輸入錯誤!(B/S)"},
                            {"MSG001", "委託種類輸入錯誤!(R/F/K)"},
                            {"MSG002", "下單種類輸入錯誤!(Y/N/'')"},
                            {"MSG003", "沖銷輸入錯誤!(Y/N)"},
                            {"MSG004", "格式錯誤"},
                            {"MSG005", "必輸欄位!"},
                            {"MSG007", "超過委託筆數限制"},
                            {"MSG008", "請輸入有效委託書號"},
                            {"MSG009", "必須>0!"},
                            {"MSG010", "超過單筆下單口數!"},
                            {"MSG011", "CALL PUT 請輸入 期貨:空白 CALL:C PUT:P!"},
                            {"MSG012", "履約價請輸入數值"},
                            {"MSG013", "下單方式請輸入M:市價、L:限價、3:停損市價、4:停損限價"},
                            {"MSG014", "新平倉碼請輸入Y:新倉、N：平倉"},
                            {"MSG015", "當沖碼請輸入Y:當沖、N:非當沖"},
                            {"MSG016", "尚未連線"},
                        }));
}
