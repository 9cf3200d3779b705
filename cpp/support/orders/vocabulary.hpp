// The vocabulary that the domestic and the foreign order logic share: the 36
// class constants (order states, status codes, error texts, exec types,
// order-source defaults), the states that reports and fills set, and the
// refusal of a request by the order service, which both treat alike.
//
// The constants are read through the logic class at each use, as scripts see
// them (Hmrules.ORDERED), and the clock through the module's `datetime`.
#pragma once
#include <pybind11/pybind11.h>

#include "support/python/names.hpp"
#include "support/orders/order_fields.hpp"
#include "support/orders/request.hpp"
#include "support/records/records.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::support {
namespace py = pybind11;

class ReportView;

// cls.<key> (`key` an interned text), read from the class's own dict while
// that is what the attribute lookup gives: a class with no metaclass of its
// own holding the name itself as a value that is no descriptor. Otherwise (a
// name removed, inherited or replaced by a descriptor) the lookup itself.
py::object class_attribute(py::handle cls, py::handle key);

// The constants in declaration order.
std::vector<std::pair<std::string, py::object>> order_constants();

// (orderstatus, statuscode) pairs that reports and fills set.
enum class OrderState { working, cancelled, reduced, changed, partly_filled, filled };

class OrderVocabulary {
 public:
  OrderVocabulary() = default;
  // `module` holds the record classes and `datetime`; `logic` is the class
  // with the constants. Both live as long as the process.
  OrderVocabulary(py::handle module, py::handle logic) : module_(module), logic_(logic) {}

  // logic.<name>; `name` is a string literal (support/python/names.hpp).
  py::object constant(const char* name) const;
  // value == logic.<name>
  bool is(py::handle value, const char* name) const;
  // A name of the module (ServiceSpec, the record classes), read at each use;
  // `name` is a string literal.
  py::object global(const char* name) const { return module_.attr(velmora::support::name(name)); }
  // Notes the module's record classes `names` as they are now, so that make()
  // can build their records natively while they stay so. Needs the GIL.
  void prepare(std::initializer_list<const char*> names);
  // A new record of the module's class `name`, as made with no arguments.
  py::object make(const char* name) const;
  // The same, with fields to assign before it is handed out; `name` must be
  // prepared.
  RecordFill fill(const char* name) const;
  // The fields that the pending record of a new order (order_send) takes
  // alike in both logics: its number and times first, its pending state and
  // the request's source and login fields last.
  void begin_pending(RecordFill& record, py::handle seq) const;
  void end_pending(RecordFill& record, const RequestValues& request) const;
  // Local time now in strftime's `pattern`.
  py::str now(const char* pattern) const;
  // record.orderstatus, record.statuscode = the state's constants.
  void set_state(py::handle record, OrderState state) const;
  void set_state(OrderFields& record, OrderState state) const;

  // An order is done when nothing of it is open any more: its state reads
  // filled or cancelled, or its fills and removals cover its quantity
  // (orderqty > 0, matchqty + delqty >= orderqty; also when its state shows
  // a refusal since). No report or fill opens a done order again.
  bool shows_done(OrderFields& record) const;
  bool is_done(OrderFields& record) const;
  bool is_done(py::handle record) const;
  // The state to set on an order that was done before a report or fill that
  // would set `state`: nothing (nullopt) while the record still reads done;
  // else `state` itself when it is done too (filled, cancelled); else the
  // done state its quantities give (filled when `matchqty` covers the order,
  // cancelled otherwise).
  std::optional<OrderState> keep_done(OrderFields& record, OrderState state, const Count& matchqty) const;

 private:
  const RecordType* prepared(const char* name) const;

  py::handle module_;
  py::handle logic_;
  // Kept for the process (never destroyed: they hold Python objects, and the
  // vocabulary is a static that outlives the interpreter).
  std::vector<std::pair<std::string, const RecordType*>> records_;
};

inline constexpr const char* kRecordTime = "%Y-%m-%d %H:%M:%S";

// record.orderstatus, record.statuscode = the report's own.
void copy_state(py::handle record, py::handle report);
void copy_state(py::handle record, const ReportView& report);
void copy_state(OrderFields& record, const ReportView& report);
// record.rawstatus += flag
void append_flag(py::handle record, py::handle flag);
void append_flag(OrderFields& record, py::handle flag);

// parse_error: the service refused the request `seq` (found among the
// bookings of new orders, then of modifications). The record reads
// "中台回覆錯誤:" + returncode + " " + message with the code "9999"; quantities,
// flags and indexes stay. A refused cancel, reduction or price change also
// gives the order back the terms and flags its booking replaced
// (restore_refused_terms). None when `seq` is empty or names no request; the
// number is taken without the blanks around it.
py::object refuse_request(const OrderVocabulary& words, py::handle self, py::handle returncode,
                          py::handle message, py::handle seq);

}  // namespace velmora::support
