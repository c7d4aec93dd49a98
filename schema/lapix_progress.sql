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

-- The stations that time the race, one row each, written by the station once
-- a slice of reads (and about once a second while it waits): a result program
-- reads here which station of a line is alive and how far it has stored. A
-- line is a tournament (tcode) and a processing method (line); on it one main
-- (role 0) decides every passing, and a standby (role 1) only the crossings
-- the main did not read. Times are reader clock times (ms since midnight).
-- beat counts the row's writes: a station watches another's beat on its own
-- clock to tell that it is alive, and deletes a row whose beat stood still for
-- two minutes (a station that comes back writes its row again).
CREATE TABLE IF NOT EXISTS lapix_station (
  station   VARCHAR(80) NOT NULL,    -- host/COMn#journal: its reader and read journal
  tcode     VARCHAR(9) NOT NULL,
  line      INT NOT NULL,            -- the processing method
  role      TINYINT NOT NULL,        -- 0 main, 1 standby
  last_read INT NULL,                -- reader time of the last read taken
  stored_to INT NULL,                -- reader time of the last read stored
  heard_to  INT NULL,                -- reader clock when its reader last had nothing more to give
  waiting   INT NOT NULL,            -- timer lines not yet sent
  reader    TINYINT NOT NULL,        -- 1: its reader is open and answering
  deciding  TINYINT NOT NULL,        -- standby: 1 while it decides without the main
  seen      DATETIME(3) NOT NULL,    -- the server's time of this row's last write
  beat      INT UNSIGNED NOT NULL DEFAULT 0, -- its writes, counted
  PRIMARY KEY (station)
) ENGINE=InnoDB DEFAULT CHARSET=ascii;

-- Every passing a station decided, whatever its term: a station of a line
-- decides a bib's passing only when no other station of the line decided one
-- within a few seconds of it (rt: its time, reader ms). A decision counts only
-- while what it stored stands: its record in tag_rec (recorded = 1), or, for a
-- passing that stored no record, its pair in tag_data. Rows whose record is
-- gone are deleted when a station opens its reader.
CREATE TABLE IF NOT EXISTS lapix_crossing (
  tcode   VARCHAR(9) NOT NULL,
  line    INT NOT NULL,
  zek     VARCHAR(10) NOT NULL,
  rt      INT NOT NULL,
  station VARCHAR(80) NOT NULL,
  term    VARCHAR(2) NOT NULL,
  recorded TINYINT NOT NULL DEFAULT 1,
  KEY lapix_crossing_bib (tcode, line, zek, rt)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

-- One row a bib of a line, written by a station before it decides a passing
-- of that bib while another station shares the line: the row's lock (on a
-- cluster, the write's certification) lets one station at a time decide it.
CREATE TABLE IF NOT EXISTS lapix_bib_lock (
  tcode VARCHAR(9) NOT NULL,
  line  INT NOT NULL,
  zek   VARCHAR(10) NOT NULL,
  n     INT UNSIGNED NOT NULL,
  PRIMARY KEY (tcode, line, zek)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

-- A standby's start events not paired yet. A standby stores its reads in tag
-- as processed (st=1), so that no other station pairs them, and pairs them
-- from here. A row whose read is gone from tag is deleted when a station opens
-- its reader; a standby that becomes a main hands its rows on to tag.
CREATE TABLE IF NOT EXISTS lapix_start (
  station VARCHAR(80) NOT NULL,
  tcode   VARCHAR(9) NOT NULL,
  id      INT NOT NULL,
  sec     INT NOT NULL,
  KEY lapix_start_chip (station, tcode, id)
) ENGINE=InnoDB DEFAULT CHARSET=ascii;
