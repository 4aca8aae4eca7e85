-- @params: [{"id":"rate","name":"Rate","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":5,"step":0.1}},"automatable":true},{"id":"decay","name":"Decay","param_type":{"type":"Float","config":{"default":6,"min":2,"max":20,"step":0.5}},"automatable":true}]
-- Random lightning flashes

-- The defaults while the slot holds no values; its values replace them on every frame.
param_rate = param_rate or 1
param_decay = param_decay or 6

local function hash(a, b)
  local x = sin(a * 127.1 + b * 311.7) * 43758.5453
  return x - floor(x)
end

-- The brightness left of the flash of period k at time t.
local function flash(k, t)
  local period = 1 / param_rate
  local onset = (k + hash(k, 3) * 0.4) * period
  if t < onset then return 0 end
  local after = t - onset
  -- A second, weaker strike follows some flashes.
  local strike = math.exp(-param_decay * after)
  if hash(k, 4) > 0.5 and after > 0.08 then strike = max(strike, 0.6 * math.exp(-param_decay * (after - 0.08))) end
  return strike
end

function render()
  local k = floor(time * param_rate)
  local value = clamp(max(flash(k, time), flash(k - 1, time)), 0, 1)
  for i = 0, led_count - 1 do
    set_led_rgb(i, value * 0.8, value * 0.85, value)
  end
end
