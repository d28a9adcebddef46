/*
 * Counts days to expiry from the given time to local midnight of the date, giving 0 when mktime
 * fails or that midnight has passed.
 */
#include "combination/option_contract.h"

int CalcExpirationDays(int exercise_date, std::time_t now) {
  std::tm midnight{};
  midnight.tm_year = exercise_date / 10000 - 1900;
  midnight.tm_mon = exercise_date / 100 % 100 - 1;
  midnight.tm_mday = exercise_date % 100;
  midnight.tm_isdst = 0;
  const std::time_t t = std::mktime(&midnight);
  if (t == static_cast<std::time_t>(-1)) return 0;
  const double x = std::difftime(t, now) / 86400.0;
  if (!(x > 0.0)) return 0;
  if (x + 1.0 >= 2147483647.0) return 2147483647;
  // The cast truncates: 0.4 days gives 1, 1.5 gives 2.
  return static_cast<int>(x + 1.0);
}

int CalcExpirationDays(int exercise_date) { return CalcExpirationDays(exercise_date, std::time(nullptr)); }
