// The exported functions of the reservation link library. No error leaves them.
#include "rsvlink/reservation_link.h"

#include <exception>

namespace {

template <typename F>
LONG Guard(LONG onError, F&& f) {
  try {
    return f();
  } catch (const std::exception&) {
    return onError;
  }
}

}  // namespace

LONG RM_Init(RM_CALLBACK callback) {
  return Guard(0, [&] { return rsvlink::CLink::Instance().Init(callback); });
}

LONG RM_End() {
  return Guard(0, [] { return rsvlink::CLink::Instance().End(); });
}

LONG RM_SetReservation(LONG* pnID, RM_RESERVATION* pRes) {
  return Guard(rsvlink::kRefused, [&] { return rsvlink::CLink::Instance().SetReservation(pnID, pRes); });
}

LONG RM_GetReservation(LONG nID, RM_RESERVATION* pRes) {
  return Guard(rsvlink::kNotFound, [&] { return rsvlink::CLink::Instance().GetReservation(nID, pRes); });
}

LONG RM_RemoveReservation(LONG, LONG) { return 0; }
