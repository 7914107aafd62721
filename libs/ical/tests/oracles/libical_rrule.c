/* Second opinion on recurrence rules: each input line "RULE<TAB>DTSTART<TAB>HORIZON"
 * (floating basic date-times) gives one output line with the starts libical's iterator
 * yields up to the horizon, at most LIMIT of them, separated by spaces. */
#include <libical/ical.h>
#include <stdio.h>
#include <string.h>

enum { LIMIT = 400 };

int main(void) {
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    char* rule = strtok(line, "\t");
    char* start = strtok(NULL, "\t");
    char* until = strtok(NULL, "\t");
    if (!rule || !start || !until) {
      puts("");
      continue;
    }
    char with_until[4200];
    snprintf(with_until, sizeof with_until, "%s;UNTIL=%s", rule, until);
    struct icalrecurrencetype recur = icalrecurrencetype_from_string(with_until);
    struct icaltimetype dtstart = icaltime_from_string(start);
    struct icaltimetype horizon = icaltime_from_string(until);
    icalrecur_iterator* it = icalrecur_iterator_new(recur, dtstart);
    int n = 0;
    if (it) {
      for (struct icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && n < LIMIT;
           t = icalrecur_iterator_next(it)) {
        if (icaltime_compare(t, horizon) > 0) break;
        printf("%s%s", n++ ? " " : "", icaltime_as_ical_string(t));
      }
      icalrecur_iterator_free(it);
    }
    putchar('\n');
    fflush(stdout);
  }
  return 0;
}
