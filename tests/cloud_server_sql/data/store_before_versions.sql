-- The tables of the cloud service's SQLite file as the stores made them before
-- schema versions were kept (user_version 1), with a row in each of some.
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  user_name TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  locked INTEGER NOT NULL DEFAULT 0,
  created_on TEXT NOT NULL,
  profile TEXT
);
CREATE TABLE IF NOT EXISTS sessions (
  id_digest BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  opened_on TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
PRAGMA user_version = 1;
CREATE TABLE IF NOT EXISTS doc_collections (
  id INTEGER PRIMARY KEY,
  db_name TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (db_name, name)
);
CREATE TABLE IF NOT EXISTS doc_documents (
  id INTEGER PRIMARY KEY,
  collection_id INTEGER NOT NULL REFERENCES doc_collections(id) ON DELETE CASCADE,
  oid TEXT NOT NULL UNIQUE,
  owner TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  lat REAL,
  lng REAL,
  event TEXT,
  restricted INTEGER NOT NULL DEFAULT 0,
  acl TEXT NOT NULL DEFAULT '[]',
  body TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS doc_documents_by_collection ON doc_documents(collection_id, id);
CREATE INDEX IF NOT EXISTS doc_documents_by_place ON doc_documents(collection_id, lat, lng);
CREATE INDEX IF NOT EXISTS doc_documents_by_owner ON doc_documents(collection_id, owner);
CREATE TABLE IF NOT EXISTS doc_values (
  collection_id INTEGER NOT NULL,
  key TEXT NOT NULL,
  kind INTEGER NOT NULL,
  value NOT NULL,
  doc_id INTEGER NOT NULL REFERENCES doc_documents(id) ON DELETE CASCADE,
  PRIMARY KEY (collection_id, key, kind, value, doc_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS doc_values_by_document ON doc_values(doc_id, key);
CREATE TABLE IF NOT EXISTS doc_rules (
  doc_id INTEGER NOT NULL REFERENCES doc_documents(id) ON DELETE CASCADE,
  user TEXT NOT NULL,
  permission TEXT NOT NULL,
  PRIMARY KEY (doc_id, user, permission)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS games (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  created_on TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scores (
  id INTEGER PRIMARY KEY,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  user_name TEXT NOT NULL,
  value REAL NOT NULL,
  created_on TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS scores_by_value ON scores(game_id, value DESC, id);
CREATE INDEX IF NOT EXISTS scores_by_user ON scores(game_id, user_name, value);
CREATE INDEX IF NOT EXISTS scores_by_user_time ON scores(user_name, created_on);
CREATE TABLE IF NOT EXISTS best_scores (
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  user_name TEXT NOT NULL,
  score_id INTEGER NOT NULL REFERENCES scores(id) ON DELETE CASCADE,
  value REAL NOT NULL,
  PRIMARY KEY (game_id, user_name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS best_by_value ON best_scores(game_id, value DESC, score_id);
CREATE TABLE IF NOT EXISTS facebook_accounts (
  facebook_id TEXT PRIMARY KEY,
  token_digest BLOB NOT NULL UNIQUE,
  user_name TEXT NOT NULL,
  name TEXT NOT NULL,
  picture TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS facebook_friends (
  facebook_id TEXT NOT NULL REFERENCES facebook_accounts(facebook_id) ON DELETE CASCADE,
  friend_id TEXT NOT NULL,
  PRIMARY KEY (facebook_id, friend_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS rewards (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  created_on TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS reward_points (
  reward_id INTEGER NOT NULL REFERENCES rewards(id) ON DELETE CASCADE,
  game_name TEXT NOT NULL,
  user_name TEXT NOT NULL,
  points INTEGER NOT NULL CHECK (points >= 0),
  updated_on TEXT NOT NULL,
  PRIMARY KEY (reward_id, game_name, user_name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS reward_points_by_points
  ON reward_points(reward_id, game_name, points DESC, user_name);
CREATE INDEX IF NOT EXISTS reward_points_by_user ON reward_points(user_name, game_name);
CREATE TABLE IF NOT EXISTS push_devices (
  token TEXT PRIMARY KEY,
  user_name TEXT NOT NULL,
  type TEXT NOT NULL,
  stored_on TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS push_devices_by_user ON push_devices(user_name);
CREATE INDEX IF NOT EXISTS push_devices_by_type ON push_devices(type);
CREATE TABLE IF NOT EXISTS push_channels (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  created_on TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS push_channel_users (
  channel_id INTEGER NOT NULL REFERENCES push_channels(id) ON DELETE CASCADE,
  user_name TEXT NOT NULL,
  PRIMARY KEY (channel_id, user_name)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS push_channel_devices (
  channel_id INTEGER NOT NULL REFERENCES push_channels(id) ON DELETE CASCADE,
  token TEXT NOT NULL REFERENCES push_devices(token) ON DELETE CASCADE,
  PRIMARY KEY (channel_id, token)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS push_channel_devices_by_token ON push_channel_devices(token);
CREATE TABLE IF NOT EXISTS push_outbox (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL REFERENCES push_devices(token) ON DELETE CASCADE,
  type TEXT NOT NULL,
  user_name TEXT NOT NULL,
  payload TEXT NOT NULL,
  channel TEXT NOT NULL,
  sent_on TEXT NOT NULL,
  expires_on TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS push_outbox_by_token ON push_outbox(token, id);
CREATE INDEX IF NOT EXISTS push_outbox_by_expiry ON push_outbox(expires_on);
INSERT INTO users VALUES (1, 'ann', 'Ann@Example.org', '$argon2id$v=19$m=1024,t=2,p=1$x$y', 0,
  '2026-12-01T10:00:00.000Z', '{"level":"3"}');
INSERT INTO sessions VALUES (x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff', 1,
  '2026-12-01T10:00:01.000Z');
INSERT INTO doc_collections VALUES (1, 'app', 'saves', '2026-12-01T10:00:02.000Z');
INSERT INTO doc_documents VALUES (1, 1, '5f0000000000000000000001', 'ann', '2026-12-01T10:00:03.000Z',
  '2026-12-01T10:00:03.000Z', 52.5, 13.4, NULL, 0, '[]', '{"level":7,"name":"x"}');
INSERT INTO doc_values VALUES (1, 'level', 0, 7.0, 1);
INSERT INTO doc_values VALUES (1, 'name', 1, 'x', 1);
INSERT INTO games VALUES (1, 'hockey', 'table hockey', '2026-12-01T10:00:04.000Z');
INSERT INTO scores VALUES (1, 1, 'ann', 12.5, '2026-12-01T10:00:05.000Z');
INSERT INTO best_scores VALUES (1, 'ann', 1, 12.5);
INSERT INTO rewards VALUES (1, 'stars', 'stars won', '2026-12-01T10:00:06.000Z');
INSERT INTO reward_points VALUES (1, 'hockey', 'ann', 40, '2026-12-01T10:00:07.000Z');
INSERT INTO push_devices VALUES ('tok1', 'ann', 'ANDROID', '2026-12-01T10:00:08.000Z');
INSERT INTO push_channels VALUES (1, 'news', 'the news', '2026-12-01T10:00:09.000Z');
INSERT INTO push_channel_devices VALUES (1, 'tok1');
INSERT INTO push_outbox VALUES (1, 'tok1', 'ANDROID', 'ann', 'hi', 'news', '2026-12-01T10:00:10.000Z',
  '2027-01-01T10:00:10.000Z');
