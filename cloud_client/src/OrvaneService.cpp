/*
 * Holds what a service sets for its calls, such as session, keys, access rules, paging and query,
 * and turns a CloudOperation into a signed request. execute runs buildRequest, which checks the
 * arguments, gathers sign parameters and headers, writes the body, signs, and only then settles
 * path and query. The request goes to the connector, or the errors go to the callback. Values set
 * here stay in force for later calls until they are set anew, while the default access rule and
 * the logged-in user are read from the shared OrvaneAPI each time.
 */
#include "cloud_client/OrvaneService.h"

#include "Redact.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/OrvaneConfig.h"
#include "cloud_client/OrvaneLog.h"
#include "cloud_client/RestConnector.h"

namespace cloud {

namespace {

bool presentAndNotEmpty(const Text& value) {
  return value && !value->empty();
}

}  // namespace

void OrvaneService::setSessionId(Text id) {
  // The log learns the value before it is stored, so that scrub can hide it in later lines. An
  // absent id clears the stored one.
  if (id) api_.log().addSecret(*id);
  sessionId_ = std::move(id);
}

void OrvaneService::setAdminKey(Text key) {
  if (key) api_.log().addSecret(*key);
  adminKey_ = std::move(key);
}

void OrvaneService::setFbAccessToken(Text token) {
  if (token) api_.log().addSecret(*token);
  fbAccessToken_ = std::move(token);
}

void OrvaneService::setGeoTag(const GeoTag& tag) {
  // A tag without any coordinate is ignored and leaves an earlier tag in place.
  if (!tag.getLat() && !tag.getLng()) return;
  geoTag_ = tag.getJSONObject();
}

void OrvaneService::setAclList(const std::vector<ACL>& rules) {
  aclList_ = Util::buildAclRequest(rules);
}

void OrvaneService::setAclList(const ACL& rule) {
  aclList_ = Util::buildAclRequest(rule);
}

void OrvaneService::setQuery(std::string collectionName,
                             const std::optional<platform::Json>& query) {
  // The database name is copied now, so a later change in OrvaneAPI does not reach this query.
  // addJSONObject writes the same two name fields, so the later of the two calls decides which
  // collection is named.
  dbName_ = api_.getDbName();
  collectionName_ = std::move(collectionName);
  // No query, or a null one, leaves the text empty, and metaQuery is then not sent.
  queryText_ = query && !query->isNull() ? Util::queryLength(*query) : std::string();
}

void OrvaneService::addJSONObject(std::string collectionName, platform::Json::Object object) {
  dbName_ = api_.getDbName();
  collectionName_ = std::move(collectionName);
  jsonObject_ = std::move(object);
}

ParamMap OrvaneService::populateSignParams() const {
  ParamMap params;
  params.emplace("apiKey", api_.getApiKey().value_or(""));
  params.emplace("version", "1.0");
  params.emplace("timeStamp", Util::getUTCFormattedTimestamp(api_.clock()));
  if (presentAndNotEmpty(sessionId_)) params.emplace("sessionId", *sessionId_);
  if (presentAndNotEmpty(adminKey_)) params.emplace("adminKey", *adminKey_);
  if (presentAndNotEmpty(fbAccessToken_)) params.emplace("fbAccessToken", *fbAccessToken_);
  return params;
}

void OrvaneService::setACLHeader(ParamMap& map) const {
  map.insert_or_assign("dataACL", aclList_ ? *aclList_ : api_.getDefaultACL());
}

ParamMap OrvaneService::populateMetaHeaderParams() const {
  ParamMap meta;
  // -1 stands for not set; 0 is a real offset and is sent.
  if (pageOffset_ != -1) meta.insert_or_assign("pageOffset", pageOffset_);
  if (pageMaxRecords_ != -1) meta.insert_or_assign("pageMaxRecords", pageMaxRecords_);
  setACLHeader(meta);
  if (!event_.empty()) meta.insert_or_assign("event", event_);
  if (geoTag_) meta.insert_or_assign("geoTag", platform::writeJson(*geoTag_));
  meta.insert_or_assign("jsonObject", platform::writeJson(platform::Json(jsonObject_)));
  if (!dbName_.empty() && !collectionName_.empty()) {
    platform::Json::Object credentials;
    credentials.emplace("collectionName", collectionName_);
    credentials.emplace("dbName", dbName_);
    meta.insert_or_assign("dbCredentials", platform::writeJson(platform::Json(credentials)));
  }
  if (!queryText_.empty()) meta.insert_or_assign("metaQuery", queryText_);
  platform::Json::Object keys;
  // The keys name and age become members with the value 1 each; a repeated key counts once, and
  // with no keys an empty object is still sent.
  for (const std::string& key : selectKeys_) keys.insert_or_assign(key, 1);
  meta.insert_or_assign("selectKeys", platform::writeJson(platform::Json(std::move(keys))));
  meta.insert_or_assign("SDKName", kClientKind);
  if (!api_.getLoggedInUser().empty())
    meta.insert_or_assign("loggedInUser", api_.getLoggedInUser());
  // These come last, so an entry here replaces a built-in one of the same name.
  for (const auto& [key, value] : otherMetaHeaders_) meta.insert_or_assign(key, value);
  return meta;
}

// Where both maps hold a key, second wins.
ParamMap OrvaneService::merge(const ParamMap& first, const ParamMap& second) {
  ParamMap out = first;
  for (const auto& [key, value] : second) out.insert_or_assign(key, value);
  return out;
}

ParamMap OrvaneService::populateHeaders(const ParamMap& headerParams) const {
  return populateHeaders(api_.config(), api_.log(), headerParams);
}

ParamMap OrvaneService::populateHeaders(const OrvaneConfig& config, const OrvaneLog& log,
                                        const ParamMap& headerParams) {
  ParamMap headers;
  // The defaults go in first, so that an entry in headerParams can replace them.
  headers.emplace("Content-Type", config.getContentType());
  headers.emplace("Accept", config.getAccept());
  headers.emplace("SDKName", kLibraryKind);
  for (const auto& [key, value] : headerParams) {
    // The shown text is built only in debug mode. It is redacted by name before it reaches the
    // log, so hiding does not depend on the value being registered there.
    if (log.isDebug()) {
      const std::string shown = isSecretName(key) ? std::string(OrvaneLog::kHidden)
                                                  : platform::writeJson(redactJson(value, key));
      log.debug("Header Key is : " + key + "   Header Value is : " + shown);
    }
    headers.insert_or_assign(key, value);
  }
  return headers;
}

BuiltRequest OrvaneService::buildRequest(CloudOperation op) const {
  BuiltRequest out;
  // 1. Required arguments, all reported together, then the email address.
  bool anyBad = false;
  for (const ArgumentCheck& check : op.checks) {
    anyBad = anyBad || (check.absenceOnly ? !check.value : Util::isNullOrBlank(check.value));
  }
  // One error is made for each bad argument: an absent name and a blank city give two. With
  // absenceOnly a blank text passes.
  if (anyBad) {
    for (const ArgumentCheck& check : op.checks) {
      if (!check.value) {
        out.errors.push_back(
            OrvaneExceptionRequest::buildInternalExceptionRequest(Util::nullMessage(check.name)));
      } else if (!check.absenceOnly && Util::isNullOrBlank(check.value)) {
        out.errors.push_back(
            OrvaneExceptionRequest::buildInternalExceptionRequest(Util::blankMessage(check.name)));
      }
    }
    return out;
  }
  if (op.email && !Util::isValidEmailAddress(*op.email)) {
    out.errors.push_back(OrvaneExceptionRequest::buildInternalExceptionRequest(
        Util::invalidEmailMessage(*op.email)));
    return out;
  }
  if (!api_.getApiKey() || !api_.getSecretKey()) {
    out.errors.push_back(
        OrvaneExceptionRequest::buildInternalExceptionRequest(kNotInitializedMessage));
    return out;
  }
  const OrvaneConfig& config = api_.config();
  if ((op.endpoint == Endpoint::CustomCode ? config.getCustomCodeURL() : config.getBaseURL())
          .empty()) {
    out.errors.push_back(
        OrvaneExceptionRequest::buildInternalExceptionRequest(kNoServiceURLMessage));
    return out;
  }

  // 2. H is taken now: what is added to S below is signed but is no header.
  ParamMap sign = populateSignParams();
  ParamMap headers = merge(sign, populateMetaHeaderParams());

  // 3. The body.
  const OrvaneLog& log = api_.log();
  std::optional<std::string> body;
  if (op.rawBody) {
    // A raw body goes out without the envelope, and there is one even when op.body is absent.
    body = platform::writeJson(op.body.value_or(platform::Json()));
  } else if (op.body) {
    platform::Json::Object envelope;
    envelope.emplace("orvane", std::move(*op.body));
    body = platform::writeJson(platform::Json(std::move(envelope)));
  }
  if (body && log.isDebug()) log.debug("jsonBody is : " + redactedAnswer(*body));

  // 4. The operation's own signed values.
  if (body && !op.rawBody) sign.insert_or_assign("body", *body);
  // These replace sign parameters of the same name set earlier, body included.
  for (const auto& [key, value] : op.signedValues) sign.insert_or_assign(key, value);
  for (const auto& [key, value] : op.signedHeaders) {
    sign.insert_or_assign(key, value);
    headers.insert_or_assign(key, value);
  }

  // 5. The signature.
  const std::string signature = Util::sign(*api_.getSecretKey(), sign, &log);
  log.debug("signature is : " + signature);

  headers.insert_or_assign("signature", signature);

  // 7. Path and query.
  PreparedRequest request;
  request.method = op.method;
  request.endpoint = op.endpoint;
  request.path = std::move(op.path);
  request.path.prepend(RequestPath::fixed("1.0"));
  if (op.queryFromSignParams) {
    // These already travel as headers, so the URL need not carry them. They are erased only after
    // signing, because the signature covers them too.
    for (const char* secret : {"sessionId", "adminKey", "fbAccessToken"}) sign.erase(secret);
    request.query = std::move(sign);
  } else {
    request.query = std::move(op.query);
  }
  request.body = std::move(body);
  request.headers = std::move(headers);
  // 6. How the connector reads the answer.
  request.resource = std::move(op.resource);
  request.isArray = op.isArray;
  out.request = std::move(request);
  return out;
}

void OrvaneService::execute(CloudOperation operation, const ResponseCallback& callback) const {
  BuiltRequest built = buildRequest(std::move(operation));
  // The callback hears of each error in turn, before execute returns. buildRequest fills either
  // errors or request, so nothing is sent after an error.
  for (const OrvaneException& error : built.errors) callback.exception(error);
  if (built.request) api_.connector().send(std::move(*built.request), callback);
}

}  // namespace cloud
