-- The station's own tables in the race database. The result programs ignore
-- them. The station creates them when they are missing (when the reader is
-- opened), so a race database made from racedb.sql needs nothing more.

-- How far each read journal of a station is stored: pos is the journal
-- position of the last read whose rows are committed. It is written in the
-- same transaction as that read's rows, so a read at or below pos is never
-- processed again. A journal this database has not seen yet is entered at 0
-- when no database took any of its reads, else where this database's share of
-- it starts (see the README: "A journal and its database").
CREATE TABLE IF NOT EXISTS lapix_progress (
  journal CHAR(32) NOT NULL,         -- the journal file's id
  name    VARCHAR(64) NOT NULL,      -- its file name: COMn-YYYY-MM-DD
  pos     INT UNSIGNED NOT NULL,
  PRIMARY KEY (journal)
) ENGINE=InnoDB DEFAULT CHARSET=ascii;

-- The timer lines of a stored read, written in the same transaction as its
-- rows, so that lines of a committed read can still go out after a crash or a
-- lost commit reply. n numbers the read's lines from 1; line holds the text in
-- hexadecimal UTF-8.
CREATE TABLE IF NOT EXISTS lapix_outbox (
  journal CHAR(32) NOT NULL,
  pos     INT UNSIGNED NOT NULL,
  n       TINYINT UNSIGNED NOT NULL,
  line    VARCHAR(512) NOT NULL,
  PRIMARY KEY (journal, pos, n)
) ENGINE=InnoDB DEFAULT CHARSET=ascii;

-- The race database's id, made once at random by the first station that needs
-- it, so that a read journal can tell the database that took its first reads
-- from another one (a profile switch, a database made anew).
CREATE TABLE IF NOT EXISTS lapix_database (
  k  TINYINT UNSIGNED NOT NULL,      -- always 1
  id CHAR(32) NOT NULL,
  PRIMARY KEY (k)
) ENGINE=InnoDB DEFAULT CHARSET=ascii;
